// `node bench/automations.mjs`: in Debian's Chromium, 5,000 log events into a running automation
// card, each rendered as it arrives, beside appending the same lines to a plain list. Prints the
// median times and their ratio.
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = join(WEB, "dist-bench");
const EVENTS = 5_000;
const REPS = Number(process.env.BENCH_REPS ?? 5);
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
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/automations.html`);
  await page.locator("[data-ready]").waitFor({ state: "attached" });
  const run = (kind, reps) => page.evaluate(([k, n, r]) => globalThis.__bench.run(k, n, r), [kind, EVENTS, reps]);
  await run("card", 1);
  await run("plain", 1);
  const a = await run("card", REPS);
  const b = await run("plain", REPS);
  console.log(`${EVENTS} log events               ours (ms)   plain (ms)   ratio`);
  console.log(
    `${"running card log".padEnd(30)} ${a.toFixed(2).padStart(9)}   ${b.toFixed(2).padStart(10)}   ${(a / b).toFixed(2).padStart(5)}`,
  );
} finally {
  await browser.close();
  server.close();
}
