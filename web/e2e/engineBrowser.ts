// The stand-in engine's own browser as the tests see it: the engine starts Chromium itself when a
// login page has to be shown; under tests it runs headless and writes a debugging port into its
// profile folder (under the run's XDG_RUNTIME_DIR), through which a test reaches the very page the
// engine opened, as the doctor would in that browser's window.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";

/** The engine browser's extra arguments under tests (the engine's scenario knob `browserArgs`). */
export const ENGINE_BROWSER_ARGS = ["--headless", "--disable-gpu", "--remote-debugging-port=0"];

/** The stand-in engine's scenario that starts its browser with `args`. */
export function engineBrowserScenario(args: string[] = ENGINE_BROWSER_ARGS): string {
  return JSON.stringify({ browserArgs: args });
}

/** The debugging ports of the engine browsers of the run whose runtime folder is `runtimeDir`. */
function debuggingPorts(runtimeDir: string): number[] {
  const ports: number[] = [];
  let names: string[] = [];
  try {
    names = readdirSync(runtimeDir).filter((n) => n.startsWith("nuvak-engine-browser-"));
  } catch {
    return ports;
  }
  for (const name of names) {
    try {
      const port = Number(readFileSync(join(runtimeDir, name, "DevToolsActivePort"), "utf8").split("\n")[0]);
      if (Number.isInteger(port) && port > 0) ports.push(port);
    } catch {
      // not listening yet, or gone
    }
  }
  return ports;
}

async function pageUrls(port: number): Promise<string[]> {
  try {
    const list = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as { type: string; url: string }[];
    return list.filter((t) => t.type === "page").map((t) => t.url);
  } catch {
    return [];
  }
}

/** The addresses of the pages the engine's browsers of the run in `home` show: none when no
 *  browser runs. */
export async function engineBrowserPages(home: string): Promise<string[]> {
  const urls: string[] = [];
  for (const port of debuggingPorts(join(home, "run"))) urls.push(...(await pageUrls(port)));
  return urls;
}

/**
 * The page of the engine's browser (of the run in `home`) whose address starts with `prefix`,
 * once the engine has opened it, and the connection to that browser (close it to let go; the
 * browser itself stays the engine's). Fails after `timeoutMs` without such a page.
 */
export async function engineBrowserPage(
  home: string,
  prefix: string,
  timeoutMs = 60_000,
): Promise<{ browser: Browser; page: Page }> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    for (const port of debuggingPorts(join(home, "run"))) {
      if (!(await pageUrls(port)).some((u) => u.startsWith(prefix))) continue;
      const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
      const page = browser
        .contexts()
        .flatMap((c) => c.pages())
        .find((p) => p.url().startsWith(prefix));
      if (page) return { browser, page };
      await browser.close();
    }
    if (Date.now() > deadline) throw new Error(`the engine's browser shows no page at ${prefix}`);
    // The engine starts its browser meanwhile: look again shortly.
    await new Promise((r) => setTimeout(r, 100));
  }
}
