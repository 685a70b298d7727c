// `node bench/consultation.mjs`: in Debian's Chromium, one "consultation:updated" payload applied
// to 5,000 stored requests (the store takes it, the sorted list of consultation cards
// re-renders) beside a plain list rendering the same rows. Prints the median times and the ratio.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
const ROWS = 5_000;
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
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/consultation.html`);
  await page.locator("[data-ready]").waitFor({ state: "attached" });
  const run = (kind, reps) => page.evaluate(([k, n, r]) => globalThis.__bench.update(k, n, r), [kind, ROWS, reps]);
  await run("store", 2);
  await run("plain", 2);
  const a = await run("store", REPS);
  const b = await run("plain", REPS);
  console.log(`${ROWS} rows                      ours (ms)   plain (ms)   ratio`);
  console.log(
    `${"updated payload + sorted list".padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
  );
} finally {
  await browser.close();
  server.close();
}
