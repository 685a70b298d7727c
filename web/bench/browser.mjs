// The browser benches' common frame: the bench build of the pages, a static server over it on
// 127.0.0.1 and Debian's Chromium with one page open at `/bench/<name>.html`, ready to measure.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";
import { ROUND_LIMIT_MS } from "./results.mjs";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/**
 * Runs `measure(page)` on the bench page `name` once it is ready; everything is closed after.
 * The pages are built first unless NUVAK_BENCH_BUILT says a run of several benches built them.
 */
export async function with_bench_page(name, measure, viewport = { width: 1280, height: 900 }) {
  if (!process.env.NUVAK_BENCH_BUILT) {
    const vite = join(WEB, "node_modules/vite/bin/vite.js");
    const build = spawnSync(process.execPath, [vite, "build", "--mode", "bench"], { cwd: WEB, stdio: "inherit" });
    if (build.status !== 0) process.exit(1);
  }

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
    const page = await browser.newPage(viewport ? { viewport } : {});
    page.setDefaultTimeout(ROUND_LIMIT_MS);
    await page.goto(`http://127.0.0.1:${server.address().port}/bench/${name}.html`);
    await page.locator("[data-ready]").waitFor({ state: "attached" });
    return await measure(page);
  } finally {
    await browser.close();
    server.close();
  }
}
