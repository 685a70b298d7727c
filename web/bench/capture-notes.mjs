// `node bench/capture-notes.mjs`: in Debian's Chromium, the capture preview's pattern scan and
// search over a 1 MiB capture beside one plain regular-expression pass over the same text, and
// the note's md → html → md over a 2,000-line note beside a plain DOMParser parse and
// serialisation of the same markup. Prints the median times and their ratios.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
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
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/capture-notes.html`);
  await page.locator("[data-ready]").waitFor({ state: "attached" });
  const run = (fn, kind, size, reps) =>
    page.evaluate(([f, k, n, r]) => globalThis.__bench[f](k, n, r), [fn, kind, size, reps]);
  console.log("                                        ours (ms)   plain (ms)   ratio");
  for (const [fn, size, label] of [
    ["preview", 1 << 20, "1 MiB capture: scan + search"],
    ["note", 2000, "2,000-line note: md → html → md"],
  ]) {
    await run(fn, "ours", size, 2);
    await run(fn, "plain", size, 2);
    const a = await run(fn, "ours", size, REPS);
    const b = await run(fn, "plain", size, REPS);
    console.log(
      `${label.padEnd(38)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
