// `node bench/visit-report.mjs`: renders a long stay of 30, 90 and 180 days in Debian's Chromium,
// the visit report beside a plain list of the same records (one text row each), and prints the
// median times and their ratio per stay, so the growth of the ratio with the stay shows.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
const STAYS = [30, 90, 180];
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
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/visit-report.html`);
  await page.locator("[data-ready]").waitFor({ state: "attached" });
  console.log("stay (days)   report (ms)   plain list (ms)   ratio");
  for (const days of STAYS) {
    // One warm-up round of each, then the measured ones.
    await page.evaluate(([d]) => (globalThis.__bench(d, "report", 2), globalThis.__bench(d, "plain", 2)), [days]);
    const report = await page.evaluate(([d, n]) => globalThis.__bench(d, "report", n), [days, REPS]);
    const plain = await page.evaluate(([d, n]) => globalThis.__bench(d, "plain", n), [days, REPS]);
    console.log(
      `${String(days).padStart(11)}   ${report.toFixed(1).padStart(11)}   ${plain.toFixed(1).padStart(15)}   ${(report / plain).toFixed(2).padStart(5)}`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
