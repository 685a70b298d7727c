// `node bench/first-screen.mjs`: in Debian's Chromium, served by nuvak-headless under the
// application's policy, beside static copies served by it the same way from the same folder (a
// view's markup as the app drew it, the same stylesheet, no script of the page's own):
// - the first frame: the first contentful paint of the window (its loading view) beside that of
//   a static copy of the loading view;
// - the sign-in screen: when its "Giriş Yap" button stands in the page, beside a static copy of
//   that screen. The window first shows loading until the start has asked the native side
//   whether a session is saved; the page's entry then puts up the form the build prerendered,
//   or the app draws it if its script ran first.
// Also prints the bytes of script the page had fetched when its sign-in button stood. Build first: `npx vite build`
// (web/dist) and the release build's nuvak-headless (NUVAK_HEADLESS names another). Every wait has
// a time limit: a paint that never reports ends the bench with an error, not a stuck run.
//
// What is left of the sign-in row's ratio, by design: the page may put its form up only once the
// native side has said that no session is saved, and under nuvak-headless that answer comes over
// the bridge's WebSocket. The bridge script opens it as the head is read, about when the copy's
// button stands; the page's first script sends both questions at once, so they leave as the socket
// opens, and the form stands within a few milliseconds of the second answer. What the row measures
// beyond the copy is then the socket's handshake and one round trip, in Chromium: on this shared
// machine (load average 12 to 27) 63 ms from the socket made to open and 34 ms from the questions
// sent to both answers in (medians of 20 loads), while nuvak-headless itself takes 3.4 ms for the
// handshake and 1.6 and 2.1 ms for the answers when a client outside the browser asks (medians of
// 30). The row therefore stays above its goal there: 1.74 over 45 rounds (282 ms against the
// copy's 162 ms; the first frame 1.15). In the application's window the bridge is the webview's
// message handler, with no socket to open.
//
// Both sides load alike: the server puts its bridge script into every page (the copies' finds no
// token in their address and stays idle), the browser's cache is on for both, and nothing steps
// between the browser and the server (a routed page would turn the cache off and hold every request
// of both pages on a round trip to this script).
/* global document, MutationObserver -- the probe and the copy run in the page */
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, chromiumPath } from "../e2e/chromium.js";
import { benchResults, ROUND_LIMIT_MS, withinLimit } from "./results.mjs";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const DIST = process.env.BENCH_DIST ?? join(WEB, "dist");
// The release build: the sanitised debug build would weigh on the app's side of every pair.
const HEADLESS = process.env.NUVAK_HEADLESS ?? join(WEB, "../build/release/nuvak-headless");
const REPS = Number(process.env.BENCH_REPS ?? 15);
const STATIC_SIGNIN = "/__bench-static-signin.html";
const STATIC_LOADING = "/__bench-static-loading.html";

// Records when the sign-in button first stands in the page, whatever draws it, the page's first
// contentful paint, and the markup of the loading view as first drawn.
const PROBE = () => {
  const seen = () => {
    if (globalThis.__loadingMarkup === undefined && document.body?.textContent?.includes("Yükleniyor...")) {
      globalThis.__loadingMarkup = document.body.innerHTML;
    }
    if ([...document.querySelectorAll("button")].some((b) => b.textContent === "Giriş Yap")) {
      globalThis.__stood ??= performance.now();
      return true;
    }
    return false;
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
  document.addEventListener("DOMContentLoaded", seen);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === "first-contentful-paint") globalThis.__painted ??= e.startTime;
  }).observe({ type: "paint", buffered: true });
};

const home = mkdtempSync(join(tmpdir(), "nuvak-bench-home-"));
// The pages nuvak-headless serves: the build, and beside it the static copies once they are taken.
const served = join(home, "pages");
cpSync(DIST, served, { recursive: true });
// A private session bus with an unlocked keyring of its own, as the application finds on a desktop.
// The shell tells its process id, which nuvak-headless keeps through `exec`.
const START =
  'printf "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && echo "pid $$" && exec "$0" "$@"';
const native = spawn("dbus-run-session", ["--", "sh", "-c", START, HEADLESS, "--print-url", "--test-pages", served], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") },
  stdio: ["ignore", "pipe", "ignore"],
  // A group of its own: the bus wrapper does not end the native side with it, and the native side
  // holding our stdout pipe would keep this script from ending.
  detached: true,
});
const results = benchResults("web_first_screen");
let browser;
let headlessPid;
try {
  const url = await withinLimit(
    new Promise((resolve, reject) => {
      let out = "";
      native.stdout.on("data", (d) => {
        out += d;
        headlessPid ??= Number(out.match(/^pid (\d+)$/m)?.[1]) || undefined;
        const m = out.match(/http:\/\/\S+/);
        if (m) resolve(m[0]);
      });
      native.on("exit", (code) => reject(new Error(`nuvak-headless ended (${code})`)));
    }),
    "nuvak-headless's address",
  );
  browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(ROUND_LIMIT_MS);
  await context.addInitScript(PROBE);
  const origin = new URL(url).origin;

  // The static copies: each view's markup as drawn, with the page's stylesheet, no script and no
  // template (the page's unused sign-in markup), under the attributes the page's root had.
  let page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => globalThis.__stood !== undefined, null, { timeout: ROUND_LIMIT_MS });
  const copy = (markup) =>
    page.evaluate((body) => {
      const css = [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.outerHTML).join("");
      const attrs = [...document.documentElement.attributes].map((a) => ` ${a.name}="${a.value}"`).join("");
      return `<!doctype html><html${attrs}><head><meta charset="UTF-8">${css}</head><body>${body.replace(/<script[\s\S]*?<\/script>/g, "").replace(/<template[\s\S]*?<\/template>/g, "")}</body></html>`;
    }, markup);
  const signInCopy = await copy(await page.evaluate(() => document.body.innerHTML));
  const loadingCopy = await copy(await page.evaluate(() => globalThis.__loadingMarkup));
  await page.close();
  writeFileSync(join(served, STATIC_SIGNIN), signInCopy);
  writeFileSync(join(served, STATIC_LOADING), loadingCopy);

  // One load of `target`: when the sign-in button stood (if `signIn`), its first contentful paint.
  // The bytes of script counted are those in by the time the button stood, read from the page's
  // own resource timing once it has: asking the browser for bodies meanwhile would load the app's
  // side alone with that work.
  const loadOnce = async (target, signIn) => {
    const p = await context.newPage();
    await p.goto(target, { waitUntil: "load", timeout: ROUND_LIMIT_MS });
    const limit = { timeout: ROUND_LIMIT_MS };
    if (signIn) await p.waitForFunction(() => globalThis.__stood !== undefined, null, limit);
    await p.waitForFunction(() => globalThis.__painted !== undefined, null, limit);
    const [stood, painted, scriptBytes] = await p.evaluate(() => [
      globalThis.__stood,
      globalThis.__painted,
      performance
        .getEntriesByType("resource")
        .filter((e) => e.name.endsWith(".js") && e.responseEnd <= (globalThis.__stood ?? Infinity))
        .reduce((n, e) => n + e.decodedBodySize, 0),
    ]);
    await p.close();
    return { stood, painted, scriptBytes };
  };
  const load = (target, signIn) => withinLimit(loadOnce(target, signIn), `first screen: load of ${target}`);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const rows = { frame: { ours: [], plain: [] }, signIn: { ours: [], plain: [] } };
  let bytes = 0;
  // Interleaved rounds: each load of the page beside loads of the copies taken just after it.
  for (let i = 0; i < REPS + 2; i++) {
    const a = await load(url, true);
    const f = await load(origin + STATIC_LOADING, false);
    const b = await load(origin + STATIC_SIGNIN, true);
    if (i < 2) continue;
    rows.frame.ours.push(a.painted);
    rows.frame.plain.push(f.painted);
    rows.signIn.ours.push(a.stood);
    rows.signIn.plain.push(b.stood);
    bytes = a.scriptBytes;
    results.add("first_screen/app/first_frame", a.painted);
    results.add("first_screen/static/first_frame", f.painted);
    results.add("first_screen/app/sign_in", a.stood);
    results.add("first_screen/static/sign_in", b.stood);
  }
  console.log(
    `first screen                  ours (ms)   static copy (ms)   ratio   spread       goal     script in first`,
  );
  for (const [name, { ours, plain }] of [
    ["first frame painted", rows.frame],
    ["sign-in screen stands", rows.signIn],
  ]) {
    const a = median(ours);
    const b = median(plain);
    const ratios = ours.map((t, i) => t / plain[i]).sort((x, y) => x - y);
    const spread = `${ratios[0].toFixed(2)}-${ratios.at(-1).toFixed(2)}`;
    console.log(
      `${name.padEnd(30)} ${a.toFixed(1).padStart(9)}   ${b.toFixed(1).padStart(16)}   ${(a / b).toFixed(2).padStart(5)}   ${spread.padEnd(11)}  <= 1.5    ${(bytes / 1024).toFixed(0)} KB`,
    );
  }
  if (process.env.BENCH_VERBOSE) console.log(rows);
  results.write();
} finally {
  await browser?.close();
  // Ending nuvak-headless ends its session: dbus-run-session then stops its bus and the keyring
  // daemon leaves with the bus. Ending dbus-run-session first would leave them running, and their
  // hold on the output pipe would keep this bench from ever ending. Whatever of the group is still
  // there after that is ended with it.
  const ended = new Promise((resolve) => {
    if (native.exitCode !== null || native.signalCode !== null) resolve();
    else native.once("exit", resolve);
  });
  if (headlessPid) {
    try {
      process.kill(headlessPid, "SIGTERM");
    } catch {
      // Already ended.
    }
    await withinLimit(ended, "the end of nuvak-headless's session", 30_000).catch(() => {});
  }
  try {
    process.kill(-native.pid);
  } catch {
    // The whole group has ended.
  }
  native.stdout.destroy();
  rmSync(home, { recursive: true, force: true });
}
