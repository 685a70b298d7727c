// Records the markup that the webviews' editing commands leave for the note editor's scenarios
// (tools/shell-probe/page/assets/editing.js), once per engine, into src/notes/fixtures/:
//
//   node scripts/record-editing-markup.mjs chromium    Debian's Chromium through playwright-core
//   node scripts/record-editing-markup.mjs webkitgtk   the GTK shell (build/debug/nuvak-shell-probe)
//                                                      under xvfb-run
//
// The fixtures are kept in the repository; the converters' tests read them without a browser.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const WEB = fileURLToPath(new URL("..", import.meta.url));
const ROOT = join(WEB, "..");
const SCENARIOS = join(ROOT, "tools/shell-probe/page/assets/editing.js");
const engine = process.argv[2];

async function chromiumMarkup() {
  const { chromium } = await import("playwright-core");
  const { CHROMIUM_ARGS, chromiumPath } = await import("../e2e/chromium.js");
  const browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.setContent("<!doctype html><html><body></body></html>");
    await page.addScriptTag({ content: readFileSync(SCENARIOS, "utf8"), type: "module" });
    await page.waitForFunction(() => typeof globalThis.recordEditing === "function");
    return await page.evaluate(() => globalThis.recordEditing());
  } finally {
    await browser.close();
  }
}

async function webkitMarkup() {
  const probe = process.env.NUVAK_SHELL_PROBE ?? join(ROOT, "build/debug/nuvak-shell-probe");
  if (!existsSync(probe)) throw new Error(`${probe} is missing: build the native side first`);
  const dir = mkdtempSync(join(tmpdir(), "nuvak-editing-"));
  const out = join(dir, "out");
  const child = spawn("xvfb-run", ["-a", probe], {
    env: {
      ...process.env,
      HOME: join(dir, "home"),
      XDG_DATA_HOME: "",
      XDG_STATE_HOME: "",
      XDG_CONFIG_HOME: "",
      XDG_CACHE_HOME: "",
      NUVAK_PROBE_OUT: out,
      NO_AT_BRIDGE: "1",
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    },
    stdio: "ignore",
    detached: true,
  });
  const { mkdirSync } = await import("node:fs");
  mkdirSync(out, { recursive: true });
  try {
    const report = join(out, "main.json");
    const deadline = Date.now() + 120_000;
    while (!existsSync(report)) {
      if (child.exitCode !== null) throw new Error("the probe ended early");
      if (Date.now() > deadline) throw new Error("no report from the probe");
      await new Promise((r) => setTimeout(r, 100));
    }
    const editing = JSON.parse(readFileSync(report, "utf8")).editing;
    if (!editing) throw new Error("the probe's report has no editing markup");
    return editing;
  } finally {
    // xvfb-run and everything under it: its own process group.
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
    rmSync(dir, { recursive: true, force: true });
  }
}

if (engine !== "chromium" && engine !== "webkitgtk") {
  console.error("usage: node scripts/record-editing-markup.mjs chromium|webkitgtk");
  process.exit(2);
}
const markup = engine === "chromium" ? await chromiumMarkup() : await webkitMarkup();
const file = join(WEB, "src/notes/fixtures", `editing-${engine}.json`);
writeFileSync(file, JSON.stringify(markup, null, 2) + "\n");
console.log(`${file}: ${Object.keys(markup).length} scenarios`);
