// `node bench/first-screen.mjs`: in Debian's Chromium, the time until the sign-in screen stands
// (its "Giriş Yap" button is in the page and the styles apply), served by nuvak-headless under the
// application's policy, beside a static copy of that same screen (its markup as first drawn, the
// same stylesheet, no script) served on the same origin. Also prints the bytes of script the
// first screen fetched. Build first: `npx vite build` (web/dist) and build/debug/nuvak-headless.
/* global document, MutationObserver -- the probe and the copy run in the page */
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = process.env.BENCH_DIST ?? join(WEB, "dist");
const HEADLESS = process.env.NUVAK_HEADLESS ?? join(WEB, "../build/debug/nuvak-headless");
const REPS = Number(process.env.BENCH_REPS ?? 15);
const STATIC_PATH = "/__bench-static-signin.html";

// Records when the sign-in button first stands in the page, whatever draws it.
const PROBE = () => {
  const seen = () => {
    if ([...document.querySelectorAll("button")].some((b) => b.textContent === "Giriş Yap")) {
      globalThis.__stood ??= performance.now();
      return true;
    }
    return false;
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
  document.addEventListener("DOMContentLoaded", seen);
};

const home = mkdtempSync(join(tmpdir(), "nuvak-bench-home-"));
// A private session bus with an unlocked keyring of its own, as the application finds on a desktop.
const START = 'printf "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" "$@"';
const native = spawn("dbus-run-session", ["--", "sh", "-c", START, HEADLESS, "--print-url", "--test-pages", DIST], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") },
  stdio: ["ignore", "pipe", "ignore"],
});
const url = await new Promise((resolve, reject) => {
  let out = "";
  native.stdout.on("data", (d) => {
    out += d;
    const m = out.match(/http:\/\/\S+/);
    if (m) resolve(m[0]);
  });
  native.on("exit", (code) => reject(new Error(`nuvak-headless ended (${code})`)));
});
const browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(PROBE);
  const origin = new URL(url).origin;

  // The static copy: the first screen's markup as drawn, with the page's stylesheet and no script.
  let page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => globalThis.__stood !== undefined);
  const copy = await page.evaluate(() => {
    const css = [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.outerHTML).join("");
    return `<!doctype html><html lang="tr" class="${document.documentElement.className}" style="${document.documentElement.getAttribute("style") ?? ""}"><head><meta charset="UTF-8">${css}</head><body>${document.body.innerHTML.replace(/<script[\s\S]*?<\/script>/g, "")}</body></html>`;
  });
  await page.close();
  await context.route(origin + STATIC_PATH, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: copy }),
  );

  const stood = async (target) => {
    const p = await context.newPage();
    let scriptBytes = 0;
    p.on("response", async (r) => {
      if (r.url().endsWith(".js")) scriptBytes += (await r.body().catch(() => Buffer.alloc(0))).length;
    });
    await p.goto(target, { waitUntil: "load" });
    await p.waitForFunction(() => globalThis.__stood !== undefined);
    const t = await p.evaluate(() => globalThis.__stood);
    await p.close();
    return { t, scriptBytes };
  };
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const app = [];
  const plain = [];
  let bytes = 0;
  // Interleaved pairs: each run of the page beside a run of the copy taken just after it.
  for (let i = 0; i < REPS + 2; i++) {
    const a = await stood(url);
    const b = await stood(origin + STATIC_PATH);
    if (i < 2) continue;
    app.push(a.t);
    plain.push(b.t);
    bytes = a.scriptBytes;
  }
  const a = median(app);
  const b = median(plain);
  const ratios = app.map((t, i) => t / plain[i]).sort((x, y) => x - y);
  const spread = `${ratios[0].toFixed(2)}-${ratios.at(-1).toFixed(2)}`;
  console.log(
    `first screen (sign-in)        ours (ms)   static copy (ms)   ratio   spread       goal     script fetched`,
  );
  console.log(
    `${"sign-in screen stands".padEnd(30)} ${a.toFixed(1).padStart(9)}   ${b.toFixed(1).padStart(16)}   ${(a / b).toFixed(2).padStart(5)}   ${spread.padEnd(11)}  <= 1.5    ${(bytes / 1024).toFixed(0)} KB`,
  );
  if (process.env.BENCH_VERBOSE) console.log({ app, plain });
} finally {
  await browser.close();
  native.kill();
  rmSync(home, { recursive: true, force: true });
}
