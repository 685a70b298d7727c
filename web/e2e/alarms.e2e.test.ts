// Alarms on the real native side: the generated sounds as the built page serves them and the
// rules editor against the user's rule file. Chromium runs with media allowed to play without a
// user gesture, as the application's window is set up, and in an English-speaking browser: what
// the doctor reads (24-hour times above all) must not follow the browser's language.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SOUND_TABLE } from "../src/alarms/sounds";
import { AUTOPLAY, WAIT, alarmSteps, editorOf, ruleDoc, type Json } from "./alarmSteps";
import { setUpRig, worker_run } from "./rig";

const rig = setUpRig({ chromiumArgs: [AUTOPLAY, "--lang=en-US"] });
const { rulesPath, placeRules, storedRules, expectedRules, openApp, showModule } = alarmSteps(rig);

// ---- tests -------------------------------------------------------------------------------------

describe("alarm sounds", () => {
  it("are served to the built page, decode and play under its policy", async () => {
    const { user } = await rig.signIn();
    const page = await openApp(user.id);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    const assets = readdirSync(join(worker_run().pagesDir, "assets"));
    const urls = SOUND_TABLE.map(([id]) => {
      const emitted = assets.filter((f) => new RegExp(`^${id}-[A-Za-z0-9_-]{8}\\.mp3$`).test(f));
      expect(emitted, id).toHaveLength(1);
      return "/assets/" + emitted[0];
    });
    const decoded = await page.evaluate(async (list) => {
      const context = new AudioContext();
      const out: { url: string; duration: number; played: boolean }[] = [];
      for (const url of list) {
        const bytes = await (await fetch(url)).arrayBuffer();
        const audio = await context.decodeAudioData(bytes);
        const element = new Audio(url);
        element.volume = 0;
        const played = await element.play().then(
          () => true,
          () => false,
        );
        element.pause();
        out.push({ url, duration: audio.duration, played });
      }
      await context.close();
      return out;
    }, urls);
    expect(decoded).toHaveLength(25);
    for (const d of decoded) {
      expect(d.duration, d.url).toBeGreaterThan(0);
      expect(d.duration, d.url).toBeLessThanOrEqual(3);
      expect(d.played, d.url).toBe(true);
    }
  });
});

describe("rules editor", () => {
  it("keeps the user's rule file as edited, through a restart", async () => {
    const { user } = await rig.signIn();
    let page = await openApp(user.id);
    await showModule(page);
    const editor = editorOf(page);
    await editor.getByText("Henüz bildirim kuralı yok.").waitFor();

    // A rule with every condition type, a time range, periodic sound and a palette colour.
    await editor.getByRole("button", { name: "Bildirim ekle" }).click();
    let dialog = page.getByRole("dialog");
    await dialog.getByLabel("Bildirim adı").fill("Gece — Şüpheli Ateş");
    await dialog.getByRole("radio", { name: "Saat aralığı" }).check();
    await dialog.getByLabel("Başlangıç").fill("22:00");
    // Typed as the digits only, read in 24 hours.
    await dialog.getByLabel("Bitiş").fill("");
    await dialog.getByLabel("Bitiş").pressSequentially("0630");
    expect(await page.evaluate(() => navigator.language)).toBe("en-US");
    await dialog.getByLabel("İşleç").first().selectOption("gt");
    await dialog.getByLabel("Bekleme").fill("45");
    for (const [i, type] of [
      [1, "accumulation"],
      [2, "department"],
      [3, "priority"],
    ] as const) {
      await dialog.getByRole("button", { name: "+ Koşul ekle" }).click();
      await dialog.getByLabel("Koşul türü").nth(i).selectOption(type);
    }
    await dialog.getByLabel("Birikme").fill("2");
    await dialog.getByLabel("İşleç").nth(1).selectOption("eq");
    await dialog.getByLabel("İşleç").nth(2).selectOption("notIn");
    const unit = dialog.getByRole("combobox", { name: "Birim ara…" });
    await unit.fill("kardiyoloji");
    await page.getByRole("option", { name: "Kardiyoloji", exact: true }).click();
    // Enter takes a suggestion, never the half-typed text; a name of the hospital's own goes in
    // by its add line.
    await unit.fill("Özel Gözlem");
    await unit.press("Enter");
    await rig.screenshot(page, "rule-dialog-unit-add-line");
    await page.getByRole("option", { name: '+ "Özel Gözlem" ekle' }).click();
    await unit.press("Escape");
    await dialog.getByRole("checkbox", { name: "Normal" }).check();
    await dialog.getByRole("radio", { name: "Kırmızı" }).click();
    await dialog.getByRole("radio", { name: "Periyodik tekrar" }).check();
    await dialog.getByLabel("Ses", { exact: true }).selectOption("uzun-bip");
    await dialog.getByRole("slider").fill("50");
    await dialog.getByLabel("Tekrar aralığı (saniye)").fill("2.5");
    await dialog.getByLabel("Tekrar sayısı (0 girilirse süresiz)").fill("4");
    expect([await dialog.getByLabel("Başlangıç").inputValue(), await dialog.getByLabel("Bitiş").inputValue()]).toEqual([
      "22:00",
      "06:30",
    ]);
    await rig.screenshot(page, "rule-dialog");
    await dialog.getByRole("button", { name: "Kaydet" }).click();

    const first = {
      name: "Gece — Şüpheli Ateş",
      conditions: [
        { type: "maxWait", op: "gt", value: 45 },
        { type: "accumulation", op: "eq", value: 2 },
        { type: "department", op: "notIn", value: ["Kardiyoloji", "Özel Gözlem"] },
        { type: "priority", op: "in", value: ["urgent", "normal"] },
      ],
      sound: "uzun-bip",
      volume: 50,
      playMode: "periodic",
      periodicIntervalSec: 2.5,
      periodicCount: 4,
      color: "#ef4444",
      schedule: { type: "timeRange", start: "22:00", end: "06:30" },
    };
    await expect.poll(() => storedRules(user.id), WAIT).toBe(expectedRules(first));
    expect(rig.readText(rulesPath(user.id))).toContain('"value": 45.0');

    // Edited: the window switch off.
    await editor.getByText("Gece — Şüpheli Ateş").click();
    dialog = page.getByRole("dialog");
    await dialog.getByRole("switch", { name: "Tam ekran uyarı penceresi" }).click();
    await dialog.getByRole("button", { name: "Kaydet" }).click();
    const edited = { ...first, showOverlay: false };
    await expect.poll(() => storedRules(user.id), WAIT).toBe(expectedRules(edited));

    // Two more rules with their defaults, the second switched off.
    const fresh = (n: number) => ({ name: "Bildirim " + n, conditions: [{ type: "maxWait", op: "gte", value: 30 }] });
    for (const n of [2, 3]) {
      await editor.getByRole("button", { name: "+ Yeni kural" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Kaydet" }).click();
      await editor.getByText("Bildirim " + n).waitFor();
    }
    await expect.poll(() => storedRules(user.id), WAIT).toBe(expectedRules(edited, fresh(2), fresh(3)));
    await editor.getByRole("switch", { name: "Kapat" }).nth(1).click();
    const off = { ...fresh(2), enabled: false };
    await expect.poll(() => storedRules(user.id), WAIT).toBe(expectedRules(edited, off, fresh(3)));

    // Sorting: the third dragged onto the first, then the (new) second deleted.
    await editor.getByRole("button", { name: "Düzenle" }).click();
    await rig.screenshot(page, "rules-editor-sorting");
    await editor.locator("li").nth(2).dragTo(editor.locator("li").nth(0));
    await expect.poll(() => storedRules(user.id), WAIT).toBe(expectedRules(fresh(3), edited, off));
    await editor.getByRole("button", { name: "Kuralı sil" }).nth(1).click();
    await expect.poll(() => storedRules(user.id), WAIT).toBe(expectedRules(fresh(3), off));
    await editor.getByRole("button", { name: "Bitir" }).click();
    await rig.screenshot(page, "rules-editor");
    const rows = async (p: Page) =>
      (await editorOf(p).locator("li").allInnerTexts()).map((t) => t.replace(/\s+/g, " "));
    const before = await rows(page);
    expect(before).toEqual([expect.stringContaining("Bildirim 3"), expect.stringContaining("Bildirim 2")]);
    expect(before[0]).toContain("Bekleme ≥ 30 dk · her zaman");

    // After a restart the editor shows the same rules, order and summary lines.
    await rig.restartHeadless();
    page = await openApp(user.id);
    await showModule(page);
    await editorOf(page).getByText("Bildirim 3").waitFor();
    expect(await rows(page)).toEqual(before);
  });

  it("saves a file of another client in the dialog's forms, a foreign operator kept", async () => {
    const { user } = await rig.signIn();
    placeRules(user.id, [
      {
        id: "outside",
        name: "Sabah Öncelik",
        conditions: [{ type: "priority", op: "neq", value: ["urgent"] }],
        schedule: { type: "after", start: "08:00" },
      },
    ]);
    const page = await openApp(user.id);
    await showModule(page);
    await editorOf(page).getByText("Öncelik ≠ Acil · zamanlı").click();
    await page
      .getByRole("dialog")
      .getByText("Başlangıç bitişten geç ise gece vardiyası (ör. 22:00 → 06:00).")
      .waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Kaydet" }).click();
    await expect
      .poll(() => rig.readJson<{ rules: Json[] }>(rulesPath(user.id)).rules)
      .toEqual([
        ruleDoc({
          id: "outside",
          name: "Sabah Öncelik",
          conditions: [{ type: "priority", op: "neq", value: ["urgent"] }],
          color: "",
          sound: "",
          schedule: { type: "timeRange", start: "08:00", end: "00:00" },
        }),
      ]);
  });
});
