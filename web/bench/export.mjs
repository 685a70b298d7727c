// `node bench/export.mjs`: masks the captured report page of a run of 15, 60 and 120 patients in
// Debian's Chromium, beside one plain split/join pass over the same markup, and prints the median
// times and their ratio per run size, so the growth of the ratio shows.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
const SIZES = [15, 60, 120];
const REPS = Number(process.env.BENCH_REPS ?? 15);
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
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/export.html`);
  await page.locator("[data-ready]").waitFor({ state: "attached" });
  console.log("patients   page (KB)   anonymise (ms)   split/join (ms)   ratio");
  for (const n of SIZES) {
    // One warm-up round of each, then the measured ones.
    await page.evaluate(([k]) => (globalThis.__bench(k, "anonymise", 2), globalThis.__bench(k, "plain", 2)), [n]);
    const masked = await page.evaluate(([k, r]) => globalThis.__bench(k, "anonymise", r), [n, REPS]);
    const plain = await page.evaluate(([k, r]) => globalThis.__bench(k, "plain", r), [n, REPS]);
    console.log(
      `${String(n).padStart(8)}   ${(masked.bytes / 1024).toFixed(0).padStart(9)}   ${masked.ms.toFixed(2).padStart(14)}   ${plain.ms.toFixed(2).padStart(15)}   ${(masked.ms / plain.ms).toFixed(1).padStart(5)}`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
