import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeControl } from "../test/fakeBridge";
import { Rig } from "./rig";
import { PRODUCTION_POLICY, startStaticServer } from "./server";

const DIST = fileURLToPath(new URL("../dist-e2e", import.meta.url));

let rig: Rig;
let server: { url: string; close(): Promise<void> };

beforeAll(async () => {
  if (!existsSync(DIST)) throw new Error("dist-e2e is missing: run `npm run build:e2e` first");
  server = await startStaticServer(DIST);
  rig = await Rig.launch();
});

afterAll(async () => {
  await rig?.close();
  await server?.close();
});

type FakeWindow = { __fake: FakeControl };

/** The log entries the fake shell has received so far, across batches. */
const sentLog = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as FakeWindow).__fake.callsOf("frontend_log_batch").flatMap((c) => c.args.entries),
  ) as Promise<{ level: string; scope: string; message: string }[]>;

describe("main page", () => {
  it("renders with the fake shell and sends its log lines in batches", async () => {
    const { page, problems } = await rig.page();
    await page.goto(server.url + "/");
    await page.getByRole("heading", { name: "Nuvak" }).waitFor();
    await page.waitForFunction(() =>
      (window as unknown as FakeWindow).__fake
        .callsOf("frontend_log_batch")
        .some((c) => c.args.entries.some((e: { message: string }) => e.message === "ui log köprüsü kuruldu")),
    );

    const before = (await sentLog(page)).length;
    await page.evaluate(() => {
      console.warn("x");
      setTimeout(() => {
        throw new Error("e2e boom");
      });
    });
    // The next 2-second tick carries both lines.
    await page.waitForFunction(
      (n) => (window as unknown as FakeWindow).__fake.callsOf("frontend_log_batch").flatMap((c) => c.args.entries).length >= n + 2,
      before,
      { timeout: 2600 },
    );
    const fresh = (await sentLog(page)).slice(before);
    expect(fresh).toEqual([
      { level: "warn", scope: "console", message: "x" },
      expect.objectContaining({ level: "error", scope: "window" }),
    ]);
    expect(fresh[1].message).toMatch(/^uncaught: (Uncaught )?Error: e2e boom @ \S+:\S+$/);
    expect(await problems()).toEqual([{ kind: "pageerror", text: "e2e boom" }]);
  });

  it("is served for an unknown path with the production policy, the query kept", async () => {
    const { page, problems } = await rig.page();
    const response = await page.goto(server.url + "/ayarlar/hakkinda?reportRun=r1");
    expect(response?.headers()["content-security-policy"]).toBe(PRODUCTION_POLICY);
    expect(await page.evaluate(() => location.search)).toBe("?reportRun=r1");
    await page.getByRole("heading", { name: "Nuvak" }).waitFor();
    expect(await problems()).toEqual([]);
  });

  it("blocks an inline script under the policy and reports the violation", async () => {
    const { page, problems } = await rig.page();
    await page.goto(server.url + "/");
    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.append(s);
    });
    await page.waitForFunction(() => (window as unknown as { __violations: string[] }).__violations.length > 0);
    expect(await page.evaluate(() => (window as unknown as { __inlineRan?: boolean }).__inlineRan)).toBeUndefined();
    const found = await problems();
    expect(found.filter((p) => p.kind === "violation").map((p) => p.text)).toEqual(["script-src-elem inline"]);
  });

  it.each([
    [null, "light", "rgb(233, 237, 243)"],
    ["dark", "dark", "rgb(15, 23, 42)"],
    ["high-contrast", "high-contrast", "rgb(0, 0, 0)"],
    ["reading", "reading", "rgb(253, 246, 227)"],
    ["sepia", "light", "rgb(233, 237, 243)"],
  ])("applies the stored theme %s before drawing", async (stored, theme, pageColour) => {
    const { page, problems } = await rig.page();
    await page.goto(server.url + "/");
    await page.evaluate((v) => {
      if (v === null) localStorage.removeItem("nuvak:theme");
      else localStorage.setItem("nuvak:theme", v);
    }, stored);
    await page.reload();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(pageColour);
    expect(await page.evaluate(() => localStorage.getItem("nuvak:theme"))).toBe(theme);
    expect(await problems()).toEqual([]);
  });
});

describe("shared components", () => {
  const harness = () => server.url + "/e2e/harness.html";

  it("switches themes at once: accent colours and derived tints follow", async () => {
    const { page, problems } = await rig.page();
    await page.goto(harness());
    const cases = [
      ["Koyu", "dark", "rgb(96, 165, 250)", 0.15],
      ["Yüksek kontrast", "high-contrast", "rgb(251, 191, 36)", 0.2],
      ["Okuma", "reading", "rgb(203, 75, 22)", 0.1],
      ["Açık", "light", "rgb(37, 99, 235)", 0.1],
    ] as const;
    for (const [label, id, accent, alpha] of cases) {
      await page.getByRole("button", { name: label, exact: true }).click();
      const tint = page.getByTestId("tint");
      const got = await tint.evaluate((el) => {
        const cs = getComputedStyle(el);
        return { theme: document.documentElement.dataset.theme, color: cs.color, background: cs.backgroundColor };
      });
      expect(got.theme).toBe(id);
      expect(got.color).toBe(accent);
      const a = Number(/([\d.]+)\)$/.exec(got.background)?.[1]);
      expect(a).toBeCloseTo(alpha, 3);
      expect(await page.evaluate(() => localStorage.getItem("nuvak:theme"))).toBe(id);
    }
    expect(await problems()).toEqual([]);
  });

  it("shows a dialog that holds the focus, closes on Escape and gives the focus back", async () => {
    const { page, problems } = await rig.page();
    await page.goto(harness());
    const opener = page.getByRole("button", { name: "Pencereyi aç" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Not ekle" });
    await dialog.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    expect(await focused()).toBe("Not");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Kapat");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Not");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Kapat");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await focused()).toBe("Pencereyi aç");

    await opener.click();
    await dialog.waitFor();
    await page.mouse.click(5, 5); // the overlay, outside the dialog box
    await dialog.waitFor({ state: "detached" });
    expect(await problems()).toEqual([]);
  });

  it("round-trips commands through the logged wrapper: answers and raw rejections", async () => {
    const { page, problems } = await rig.page({
      commands: {
        note_read: { value: "Kontrol yarın" },
        run_delete: { error: "Geçersiz run yolu" },
      },
    });
    await page.goto(harness());
    await page.getByRole("button", { name: "Notu oku" }).click();
    await page.getByText("not: Kontrol yarın").waitFor();
    await page.getByRole("button", { name: "Raporu sil" }).click();
    await page.getByText("hata: Geçersiz run yolu").waitFor();
    const calls = await page.evaluate(() => (window as unknown as FakeWindow).__fake.calls.map((c) => [c.cmd, c.args]));
    expect(calls).toEqual([
      ["note_read", { patientId: "p1" }],
      ["run_delete", { runId: "../x" }],
    ]);
    expect(await problems()).toEqual([]);
  });
});
