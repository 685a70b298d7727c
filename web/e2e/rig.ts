// Drives built pages in Debian's Chromium with the fake shell. Each page records every console
// error, uncaught page error and policy violation; a test fails on any it did not expect.
import { readFileSync } from "node:fs";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import type { FakeScenario } from "../test/fakeBridge";
import { HOST_BINDING, type NativeHost } from "./nativeHost";
import { CHROMIUM_ARGS, chromiumPath } from "./chromium.js";

export { CHROMIUM_ARGS, chromiumPath };

const FAKE_SOURCE = readFileSync(new URL("../test/fakeBridge.js", import.meta.url), "utf8").replace(
  /^export function installFakeBridge/m,
  "function installFakeBridge",
);

const WATCH_VIOLATIONS = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(e.violatedDirective + " " + e.blockedURI);
  });
`;

export interface Problem {
  kind: "console" | "pageerror" | "violation";
  text: string;
}

export class Rig {
  private constructor(
    readonly context: BrowserContext,
    private readonly browser: Browser,
  ) {}

  /** A browser with a fresh, temporary profile. */
  static async launch(): Promise<Rig> {
    const browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
    const context = await browser.newContext();
    return new Rig(context, browser);
  }

  /** A page with the fake shell from `scenario` installed before any page script; commands
   *  without a fixed answer go to `host` when one is given. */
  async page(scenario: FakeScenario = {}, host?: NativeHost): Promise<{ page: Page; problems: () => Promise<Problem[]> }> {
    const page = await this.context.newPage();
    if (host) {
      await host.attach(page);
      scenario = { ...scenario, host: HOST_BINDING };
    }
    const seen: Problem[] = [];
    page.on("console", (m) => {
      if (m.type() === "error") seen.push({ kind: "console", text: m.text() });
    });
    page.on("pageerror", (e) => seen.push({ kind: "pageerror", text: e.message }));
    await page.addInitScript({
      content: `${WATCH_VIOLATIONS}\n${FAKE_SOURCE}\ninstallFakeBridge(${JSON.stringify(scenario)});`,
    });
    const problems = async () => {
      const violations = (await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)) ?? [];
      return [...seen, ...violations.map((text) => ({ kind: "violation" as const, text }))];
    };
    return { page, problems };
  }

  async close(): Promise<void> {
    await this.context.close();
    await this.browser.close();
  }
}
