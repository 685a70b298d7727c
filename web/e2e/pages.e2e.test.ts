// The built pages served by the real native side: the policy it compiles, the shell's own page
// script, the log bridge into the native log, themes, and the shared components on their own.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { BRIDGE_SHAPE, shapeOf } from "../src/shell/contract";
import { setUpRig } from "./rig";

const rig = setUpRig();
const SHIM_HASH = `'sha256-${createHash("sha256")
  .update(readFileSync(new URL("../../src/shell/shim.js", import.meta.url)))
  .digest("base64")}'`;

/** The native log as text (empty before its first line). */
const nativeLog = () => (rig.exists("state/nuvak/logs/nuvak.log") ? rig.readText("state/nuvak/logs/nuvak.log") : "");

describe("main page", () => {
  it("renders on the real native side and sends its log lines into the native log", async () => {
    rig.allowProblem("pageerror", /^e2e boom$/);
    const page = await rig.open("/");
    await page.getByRole("heading", { name: "Nuvak" }).waitFor();
    await expect.poll(nativeLog, { timeout: 10_000 }).toContain("ui log köprüsü kuruldu");

    await page.evaluate(() => {
      console.warn("e2e uyarı");
      setTimeout(() => {
        throw new Error("e2e boom");
      });
    });
    // The next 2-second tick carries both lines to the native side.
    await expect.poll(nativeLog, { timeout: 10_000 }).toMatch(/uncaught: (Uncaught )?Error: e2e boom @ \S+:\S+/);
    const log = nativeLog();
    expect(log).toMatch(/ui:console.*e2e uyarı/);
    expect(log).toMatch(/ui:window.*e2e boom/);
  });

  it("is served for an unknown path under the compiled policy, the query kept", async () => {
    const page = await rig.open("/ayarlar/hakkinda?reportRun=r1");
    const response = await page.request.get(rig.native.pageUrl("/ayarlar/hakkinda"));
    const ws = rig.native.origin.replace("http:", "ws:");
    expect(response.headers()["content-security-policy"]).toBe(
      [
        "default-src 'self'",
        `script-src 'self' ${SHIM_HASH}`,
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
        "font-src 'self' data:",
        `connect-src 'self' ${ws} ${rig.cloud.url}`,
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'self'",
        "frame-src 'none'",
      ].join("; "),
    );
    expect(new URLSearchParams(await page.evaluate(() => location.search)).get("reportRun")).toBe("r1");
    // The query makes it the report window.
    await page.locator('[data-window-kind="report"]').waitFor({ state: "attached" });
  });

  it("lets a hashed asset be kept for a year and has pages and unhashed files fetched afresh", async () => {
    const page = await rig.open("/");
    const script = new URL(
      await page.evaluate(() => document.querySelector<HTMLScriptElement>('script[type="module"]')!.src),
    ).pathname;
    expect(script).toMatch(/^\/assets\/.+-[\w-]{8}\.js$/);
    const cases: [string, string][] = [
      [script, "public, max-age=31536000, immutable"],
      ["/index.html", "no-store"],
      ["/ayarlar/hakkinda", "no-store"],
      ["/favicon.ico", "no-store"],
    ];
    for (const [path, expected] of cases) {
      const response = await page.request.get(rig.native.pageUrl(path));
      expect(response.headers()["cache-control"], path).toBe(expected);
    }
  });

  it("blocks an inline script and a foreign address under the policy and reports both", async () => {
    rig.allowProblem("violation", /^script-src-elem inline$/);
    rig.allowProblem("violation", /^connect-src http:\/\/127\.0\.0\.1:9\//);
    rig.allowProblem("console", /Content Security Policy/);
    const page = await rig.open("/");
    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.append(s);
    });
    const fetched = await page.evaluate(() =>
      fetch("http://127.0.0.1:9/x").then(
        () => "loaded",
        () => "refused",
      ),
    );
    expect(fetched).toBe("refused");
    await page.waitForFunction(() => (window as unknown as { __violations: string[] }).__violations.length >= 2);
    expect(await page.evaluate(() => (window as unknown as { __inlineRan?: boolean }).__inlineRan)).toBeUndefined();
    const found = await rig.problems();
    expect(found.filter((p) => p.kind === "violation").map((p) => p.text.split(" ")[0])).toEqual([
      "script-src-elem",
      "connect-src",
    ]);
  });

  it("gets the shell's own page script: frozen, with exactly the contract's members", async () => {
    const page = await rig.open("/");
    const shape = await page.evaluate(`(${shapeOf.toString()})(window.__NUVAK__)`);
    expect(shape).toEqual(BRIDGE_SHAPE);
    expect(
      await page.evaluate(() => {
        const b = window.__NUVAK__!;
        return [b, b.window, b.app, b.dialog, b.path].every((part) => Object.isFrozen(part));
      }),
    ).toBe(true);
    // invoke takes a command and its arguments; nothing else crosses.
    expect(await page.evaluate(() => window.__NUVAK__!.invoke.length)).toBe(2);
  });

  it.each([
    [null, "light", "rgb(233, 237, 243)"],
    ["dark", "dark", "rgb(15, 23, 42)"],
    ["high-contrast", "high-contrast", "rgb(0, 0, 0)"],
    ["reading", "reading", "rgb(253, 246, 227)"],
    ["sepia", "light", "rgb(233, 237, 243)"],
  ])("applies the stored theme %s before drawing", async (stored, theme, pageColour) => {
    const page = await rig.open("/");
    await page.evaluate((v) => {
      if (v === null) localStorage.removeItem("nuvak:theme");
      else localStorage.setItem("nuvak:theme", v);
    }, stored);
    await page.reload();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(pageColour);
    expect(await page.evaluate(() => localStorage.getItem("nuvak:theme"))).toBe(theme);
  });
});

describe("shared components", () => {
  const harness = () => rig.open("/e2e/harness.html");
  const focused = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (el instanceof HTMLInputElement && el.type === "radio") return el.value;
      return el?.getAttribute("aria-label") ?? el?.textContent?.trim();
    });

  it("switches themes at once: accent colours and derived tints follow", async () => {
    const page = await harness();
    const cases = [
      ["Koyu", "dark", "rgb(96, 165, 250)", 0.15],
      ["Yüksek kontrast", "high-contrast", "rgb(251, 191, 36)", 0.2],
      ["Okuma", "reading", "rgb(203, 75, 22)", 0.1],
      ["Açık", "light", "rgb(37, 99, 235)", 0.1],
    ] as const;
    for (const [label, id, accent, alpha] of cases) {
      await page.getByRole("button", { name: label, exact: true }).click();
      const got = await page.getByTestId("tint").evaluate((el) => {
        const cs = getComputedStyle(el);
        return { theme: document.documentElement.dataset.theme, color: cs.color, background: cs.backgroundColor };
      });
      expect(got.theme).toBe(id);
      expect(got.color).toBe(accent);
      expect(Number(/([\d.]+)\)$/.exec(got.background)?.[1])).toBeCloseTo(alpha, 3);
      expect(await page.evaluate(() => localStorage.getItem("nuvak:theme"))).toBe(id);
    }
  });

  it("keeps Tab on what can take the focus: no CSS-hidden button, one stop per radio group, no disabled fieldset", async () => {
    const page = await harness();
    const opener = page.getByRole("button", { name: "Pencereyi aç" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Not ekle" });
    await dialog.waitFor();
    const seen = [await focused(page)];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      seen.push(await focused(page));
    }
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Shift+Tab");
      seen.push(await focused(page));
    }
    expect(seen).toEqual(["Not", "Orta", "Kapat", "Not", "Kapat", "Orta", "Not"]);
    await rig.screenshot(page, "dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await focused(page)).toBe("Pencereyi aç");

    await opener.click();
    await dialog.waitFor();
    await page.mouse.click(5, 5); // the overlay, outside the dialog box
    await dialog.waitFor({ state: "detached" });
  });

  it("keeps the focus inside when the asked-for element is hidden, over a 60 % overlay", async () => {
    const page = await harness();
    await page.getByRole("button", { name: "Anahtar penceresi" }).click();
    const dialog = page.getByRole("dialog", { name: "Anahtar" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("dialog");
    expect(await dialog.evaluate((el) => getComputedStyle(el.parentElement!).backgroundColor)).toBe(
      "rgba(0, 0, 0, 0.6)",
    );
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Tamam");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Tamam");
  });

  it("round-trips a command through the logged wrapper to the native side: its raw rejection", async () => {
    const page = await harness();
    await page.getByRole("button", { name: "Raporu sil" }).click();
    await page
      .getByTestId("result")
      .filter({ hasText: /^hata: / })
      .waitFor();
    // The page shows the native side's own rejection text, unwrapped.
    const native = await rig.invoke("run_delete", { runId: "../x" }).then(
      () => "no rejection",
      (e: unknown) => e,
    );
    expect(typeof native).toBe("string");
    expect(await page.getByTestId("result").textContent()).toBe("hata: " + native);
  });
});

describe("the rig's own steps", () => {
  it("receives window creations, answers file dialogs and hands back what the pages asked", async () => {
    const page = await rig.open("/e2e/blank.html");
    const bridge = <T>(fn: string) => page.evaluate(`(${fn})(window.__NUVAK__)`) as Promise<T>;
    await bridge("(b) => b.window.create('report-r1', { url: 'e2e/blank.html?reportRun=r1', title: 'Rapor' })");
    const report = await rig.window("report-r1");
    expect(rig.windowCreations).toEqual([expect.objectContaining({ label: "report-r1", options: { title: "Rapor" } })]);
    await report.waitForFunction(() => window.__NUVAK__?.window.label === "report-r1");
    expect(await bridge<string[]>("(b) => b.window.list()")).toEqual(["main", "report-r1"]);

    await rig.answerDialogs("/tmp/rapor.html", null);
    expect(await bridge("(b) => b.dialog.save({ purpose: 'report-html', defaultPath: 'rapor.html' })")).toBe(
      "/tmp/rapor.html",
    );
    expect(await bridge("(b) => b.dialog.open({ title: 'Aç' })")).toBeNull();
    // The driver hears of each dialog over its own connection: wait for both.
    await expect.poll(() => rig.dialogsShown.length).toBe(2);
    expect(rig.dialogsShown).toEqual([
      {
        kind: "save",
        options: {
          defaultPath: join(await bridge<string>("(b) => b.path.downloadDir()"), "rapor.html"),
          filters: [{ name: "HTML sayfası", extensions: ["html"] }],
        },
      },
      { kind: "open", options: { title: "Aç" } },
    ]);
    expect(await rig.invoke("config_set", { key: "automations", value: { b: 1 } })).toBeNull();
    expect(rig.readJson(rig.app("config.json")).automations).toEqual({ b: 1 });
    expect(rig.exists(rig.app())).toBe(true);
  });
});
