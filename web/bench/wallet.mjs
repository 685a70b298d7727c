// `node bench/wallet.mjs`: in Debian's Chromium, the ledger window's table with 10,000 rows (first
// render and one filter change) beside a plain table of the same rows, and the sync's status
// comparison over a 10,000-entry mirror beside a plain loop over the same entries. Prints the
// median times and their ratios.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
const ROWS = 10_000;
const REPS = Number(process.env.BENCH_REPS ?? 9);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

const build = spawnSync(process.execPath, [join(WEB, "node_modules/vite/bin/vite.js"), "build", "--mode", "bench"], {
  cwd: WEB,
  stdio: "inherit",
});
if (build.status !== 0) process.exit(1);

const server = createServer((req, res) => {
  const path = normalize(join(DIST, decodeURIComponent(new URL(req.url, "http://x").pathname)));
  if (!path.startsWith(DIST) || !existsSync(path) || !statSync(path).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream" });
  createReadStream(path).pipe(res);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/wallet.html`);
  await page.locator("[data-ready]").waitFor({ state: "attached" });
  const run = (fn, kind, reps) =>
    page.evaluate(([f, k, n, r]) => globalThis.__bench[f](k, n, r), [fn, kind, ROWS, reps]);
  console.log(`${ROWS} rows                      ours (ms)   plain (ms)   ratio`);
  for (const [fn, ours, plain, label] of [
    ["table", "window", "plain", "ledger window + filter"],
    ["compare", "sync", "plain", "sync status comparison"],
  ]) {
    await run(fn, ours, 2);
    await run(fn, plain, 2);
    const a = await run(fn, ours, REPS);
    const b = await run(fn, plain, REPS);
    console.log(
      `${label.padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
