// Alarms on the real native side: the generated sounds as the built page serves them, the rules
// editor against the user's rule file, and an alarm that rings for a consultation of the fake
// hospital system with nobody at the keyboard. Chromium runs with media allowed to play without
// a user gesture, as the application's window is set up.
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { SOUND_TABLE } from "../src/alarms/sounds";
import { FakeHbys, LogindMock } from "./hospital";
import { setUpRig } from "./rig";

const rig = setUpRig({ chromiumArgs: ["--autoplay-policy=no-user-gesture-required"] });

const UNIT = 1529;
const ACCOUNT = { username: "dr.nil", password: "nil-2026", doctors: ["Dr. Nil Şahin"] };
const RULE_NAME = "Acil Çağrı — İç Hastalıkları Şüphesi";

// Every media element whose play() is called, so the test reads the real element's state.
const KEEP_PLAYED = `(() => {
  const kept = [];
  Object.defineProperty(window, "__played", { value: kept });
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!kept.includes(this)) kept.push(this);
    return play.call(this);
  };
})();`;

interface Played {
  path: string;
  volume: number;
  paused: boolean;
  currentTime: number;
  error: number | null;
}

const played = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __played: HTMLMediaElement[] }).__played.map((a) => ({
      path: new URL(a.src).pathname,
      volume: a.volume,
      paused: a.paused,
      currentTime: a.currentTime,
      error: a.error ? a.error.code : null,
    })),
  ) as Promise<Played[]>;

let logind: LogindMock;
let hbys: FakeHbys;

beforeAll(async () => {
  logind = await LogindMock.start();
});
afterAll(() => logind?.stop());

beforeEach(async () => {
  hbys = await FakeHbys.start();
  await hbys.control("POST", "configure", { users: [{ username: ACCOUNT.username, password: ACCOUNT.password }] });
  const section = (await rig.invoke<Record<string, unknown> | null>("config_get", { key: "hbys" })) ?? {};
  await rig.invoke("config_set", { key: "hbys", value: { ...section, url: hbys.url } });
});
afterEach(() => hbys?.stop());

// ---- documents ---------------------------------------------------------------------------------

type Json = Record<string, unknown>;

/** A rule as the native writer writes it: every key, in its order. */
function ruleDoc(fields: Json): Json {
  return {
    id: "",
    name: "",
    enabled: true,
    conditions: [],
    sound: "klasik-alarm",
    volume: 70,
    playMode: "once",
    periodicIntervalSec: 3,
    periodicCount: 5,
    showOverlay: true,
    color: "#4f8ef7",
    schedule: { type: "always" },
    ...fields,
  };
}

const rulesPath = (userId: string) => rig.app("data", "users", userId, "alarm-rules.json");

function placeRules(userId: string, rules: Json[]): void {
  const path = join(rig.native.home, rulesPath(userId));
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify({ rules }));
}

/** The user's rule file with the ids blanked, as text: keys in the order they are written. */
function storedRules(userId: string): string {
  const doc = rig.readJson<{ rules: Json[] }>(rulesPath(userId));
  return JSON.stringify({ rules: doc.rules.map((r) => ({ ...r, id: "" })) }, null, 2);
}
const expectedRules = (...rules: Json[]) => JSON.stringify({ rules: rules.map((r) => ruleDoc(r)) }, null, 2);

const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();

function request(id: string, over: Json = {}): Json {
  return {
    id,
    receivedAt: minutesAgo(42),
    department: "Enfeksiyon Hastalıkları",
    patientRef: "P-" + id,
    priority: "urgent",
    status: "pending",
    requestingDept: "Dahiliye Servisi",
    requestingBranch: "İç Hastalıkları",
    patientAge: 67,
    triage: "Kırmızı",
    istemSebebi: "Ateş ve hipotansiyon",
    ...over,
  };
}

// ---- pages -------------------------------------------------------------------------------------

const moduleOf = (page: Page) => page.locator('[data-module="consultation-alarm"]');
const overlay = (page: Page) => page.getByRole("dialog").filter({ has: page.getByText("Bildirim tetiklendi") });
const logText = (page: Page) => page.getByRole("region", { name: "Olay Günlüğü" }).locator("ol").innerText();
const editorOf = (page: Page) => page.getByRole("region", { name: "Bildirim Kuralları" });

/** Opens the application without a click; the KVKK notice is acknowledged and tracking is on. */
async function openApp(userId: string, nightDuty = false): Promise<Page> {
  return rig.open("/", {
    before: async (p) => {
      await p.addInitScript({ content: KEEP_PLAYED });
      await p.addInitScript(
        ([id, duty]) => {
          localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2");
          localStorage.setItem("nuvak.night-duty", JSON.stringify({ state: { enabled: duty }, version: 0 }));
          localStorage.setItem(
            "nuvak.consultation-tracker",
            JSON.stringify({ state: { enabled: true, intervalSecs: 600 }, version: 0 }),
          );
        },
        [userId, nightDuty] as const,
      );
    },
  });
}

/** The module's page through the main menu (dispatched, so an alarm window over it does not
 *  stand in the way). */
async function showModule(page: Page): Promise<void> {
  await page
    .getByRole("navigation", { name: "Ana menü" })
    .getByRole("button", { name: "Konsültasyon Bildirimi" })
    .dispatchEvent("click");
  await moduleOf(page).waitFor();
}

async function saveAccountNatively(userId: string): Promise<void> {
  await rig.invoke("hbys_accounts_save", {
    account: {
      username: ACCOUNT.username,
      birimAdi: "Enfeksiyon Hastalıkları",
      candidateDoctors: ACCOUNT.doctors,
      organizasyonId: 2,
      ownerUserId: userId,
    },
    password: ACCOUNT.password,
  });
}

interface NativeState {
  active: { ruleId: string; triggeredAt: string; consultationIds: string[] }[];
  snoozed: { ruleId: string; snoozeUntil: string }[];
}
const nativeState = () => rig.invoke<NativeState>("alarm_get_state");

// ---- tests -------------------------------------------------------------------------------------

describe("alarm sounds", () => {
  it("are served to the built page, decode and play under its policy", async () => {
    const { user } = await rig.signIn();
    const page = await openApp(user.id);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    const assets = readdirSync(join(inject("rig").pagesDir, "assets"));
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
    await dialog.getByLabel("Bitiş").fill("06:30");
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
    await unit.fill("Özel Gözlem");
    await unit.press("Enter");
    await unit.press("Escape");
    await dialog.getByRole("checkbox", { name: "Normal" }).check();
    await dialog.getByRole("radio", { name: "Kırmızı" }).click();
    await dialog.getByRole("radio", { name: "Periyodik tekrar" }).check();
    await dialog.getByLabel("Ses", { exact: true }).selectOption("uzun-bip");
    await dialog.getByRole("slider").fill("50");
    await dialog.getByLabel("Tekrar aralığı (saniye)").fill("2.5");
    await dialog.getByLabel("Tekrar sayısı (0 girilirse süresiz)").fill("4");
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
    await expect.poll(() => storedRules(user.id)).toBe(expectedRules(first));
    expect(rig.readText(rulesPath(user.id))).toContain('"value": 45.0');

    // Edited: the window switch off.
    await editor.getByText("Gece — Şüpheli Ateş").click();
    dialog = page.getByRole("dialog");
    await dialog.getByRole("switch", { name: "Tam ekran uyarı penceresi" }).click();
    await dialog.getByRole("button", { name: "Kaydet" }).click();
    const edited = { ...first, showOverlay: false };
    await expect.poll(() => storedRules(user.id)).toBe(expectedRules(edited));

    // Two more rules with their defaults, the second switched off.
    const fresh = (n: number) => ({ name: "Bildirim " + n, conditions: [{ type: "maxWait", op: "gte", value: 30 }] });
    for (const n of [2, 3]) {
      await editor.getByRole("button", { name: "+ Yeni kural" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Kaydet" }).click();
      await editor.getByText("Bildirim " + n).waitFor();
    }
    await expect.poll(() => storedRules(user.id)).toBe(expectedRules(edited, fresh(2), fresh(3)));
    await editor.getByRole("switch", { name: "Kapat" }).nth(1).click();
    const off = { ...fresh(2), enabled: false };
    await expect.poll(() => storedRules(user.id)).toBe(expectedRules(edited, off, fresh(3)));

    // Sorting: the third dragged onto the first, then the (new) second deleted.
    await editor.getByRole("button", { name: "Düzenle" }).click();
    await rig.screenshot(page, "rules-editor-sorting");
    await editor.locator("li").nth(2).dragTo(editor.locator("li").nth(0));
    await expect.poll(() => storedRules(user.id)).toBe(expectedRules(fresh(3), edited, off));
    await editor.getByRole("button", { name: "Kuralı sil" }).nth(1).click();
    await expect.poll(() => storedRules(user.id)).toBe(expectedRules(fresh(3), off));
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
  }, 120_000);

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

describe("ringing", () => {
  /** A user whose start-up login connects by itself and whose rules come from the file. */
  async function ringingApp(rules: Json[], consultations: Json[]): Promise<{ page: Page; userId: string }> {
    await hbys.setConsultations(UNIT, consultations);
    const { user } = await rig.signIn();
    await saveAccountNatively(user.id);
    placeRules(user.id, rules);
    const page = await openApp(user.id, true);
    return { page, userId: user.id };
  }

  const urgentRule = ruleDoc({
    id: "r-acil",
    name: RULE_NAME,
    conditions: [{ type: "priority", op: "in", value: ["urgent"] }],
    sound: "",
  });

  it("rings with nobody at the keyboard, posts the notification, snoozes and comes back", async () => {
    const { page } = await ringingApp(
      [urgentRule],
      [request("K-1"), request("K-2", { triage: "Sarı", receivedAt: minutesAgo(75) })],
    );

    // The home page; the module is mounted and hidden until the first poll makes it ring.
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await moduleOf(page).waitFor({ state: "attached" });
    expect(await moduleOf(page).isVisible()).toBe(false);
    const shown = overlay(page);
    await shown.waitFor({ timeout: 30_000 });
    await shown.getByRole("heading", { name: RULE_NAME }).waitFor();
    const text = await shown.innerText();
    for (const part of ["Eşleşen", "2 konsültasyon", "En eski", "75 dakika", "Tetiklendi", "1 kırmızı triaj"])
      expect(text).toContain(part);
    await shown.getByText("Ateş ve hipotansiyon").first().waitFor();
    await rig.screenshot(page, "alarm-overlay");

    const sound = SOUND_TABLE.find(([id]) => id === "klasik-alarm")!;
    await expect.poll(async () => (await played(page)).length).toBe(1);
    const [element] = await played(page);
    expect(element.path).toMatch(new RegExp(`^/assets/${sound[0]}-[A-Za-z0-9_-]{8}\\.mp3$`));
    expect(element).toMatchObject({ volume: 0.7, paused: false, error: null });
    await expect.poll(async () => (await played(page))[0].currentTime).toBeGreaterThan(element.currentTime);

    // The cloud got one notification for the activation.
    await expect.poll(async () => (await rig.cloud.requestsOf("notifications.create")).length).toBe(1);
    const [post] = await rig.cloud.requestsOf("notifications.create");
    const body = post.body as Json;
    expect(body).toMatchObject({
      kind: "alarm.consultation",
      sendMail: true,
      triggerMeta: {
        ruleName: RULE_NAME,
        consultationCount: 2,
        departments: ["Enfeksiyon Hastalıkları"],
        priorityCounts: { urgent: 2 },
        maxWaitMinutes: 75,
      },
    });
    const state = await nativeState();
    const payload = new TextDecoder().decode(Buffer.from(body.encryptedPayload as string, "base64"));
    expect(payload).toBe(
      JSON.stringify({
        ruleId: "r-acil",
        ruleName: RULE_NAME,
        triggeredAt: state.active[0].triggeredAt,
        consultationIds: state.active[0].consultationIds,
      }),
    );

    // The module, opened afterwards, says so.
    await showModule(page);
    await moduleOf(page).getByText("ALARM AKTİF").waitFor();
    await expect.poll(() => logText(page)).toContain("Alarm tetiklendi: " + RULE_NAME);

    // "10 dk": snoozed natively for about ten minutes; the window and the sound go at once.
    const snoozedAt = Date.now();
    await shown.getByRole("button", { name: "10 dk" }).click();
    await shown.waitFor({ state: "detached" });
    const snoozed = await nativeState();
    expect(snoozed.active).toEqual([]);
    expect(snoozed.snoozed.map((s) => s.ruleId)).toEqual(["r-acil"]);
    const until = Date.parse(snoozed.snoozed[0].snoozeUntil);
    expect(until - snoozedAt).toBeGreaterThan(9.5 * 60_000);
    expect(until - snoozedAt).toBeLessThan(10.5 * 60_000);
    expect((await played(page))[0]).toMatchObject({ paused: true, currentTime: 0 });
    await expect.poll(() => logText(page)).toContain("10 dakika ertelendi");
    await moduleOf(page).getByText("Ertelendi", { exact: true }).waitFor();
    const panel = page.getByRole("region", { name: /Ertelenen Bildirimler/ });
    await panel.getByText(RULE_NAME).waitFor();
    await rig.screenshot(page, "snoozed-panel");

    // Quiet over several ticks of the loop (every 2 s): nothing can be awaited for an alarm that
    // does not come, so the page is watched for 6 s.
    await page.waitForTimeout(6_000);
    expect(await overlay(page).count()).toBe(0);
    expect(await played(page)).toHaveLength(1);
    expect((await nativeState()).active).toEqual([]);

    // "İptal" ends the snooze; the answer rings again at once with a new trigger time.
    await panel.getByRole("button", { name: "İptal" }).click();
    await overlay(page).waitFor();
    const again = await nativeState();
    expect(again.snoozed).toEqual([]);
    expect(Date.parse(again.active[0].triggeredAt)).toBeGreaterThan(Date.parse(state.active[0].triggeredAt));
    await expect.poll(async () => (await played(page)).filter((p) => !p.paused).length).toBe(1);
    await expect.poll(() => logText(page)).toContain("Erteleme iptal edildi");
    expect((await logText(page)).split("Erteleme iptal edildi").length - 1).toBe(1);
  }, 120_000);

  it("dismisses: consultations read, sound stopped; several alarms, Escape and all; a silent rule", async () => {
    const rules = [
      ruleDoc({
        id: "r-a",
        name: "Kardiyoloji Bekleyen",
        conditions: [{ type: "department", op: "in", value: ["Kardiyoloji"] }],
      }),
      ruleDoc({
        id: "r-b",
        name: "Nöroloji Bekleyen",
        conditions: [{ type: "department", op: "in", value: ["Nöroloji"] }],
      }),
      ruleDoc({
        id: "r-c",
        name: "Üroloji Bekleyen",
        conditions: [{ type: "department", op: "in", value: ["Üroloji"] }],
      }),
      ruleDoc({
        id: "r-s",
        name: "Sessiz Gözlem",
        playMode: "silent",
        conditions: [{ type: "department", op: "in", value: ["Göz Hastalıkları"] }],
      }),
    ];
    const { page } = await ringingApp(rules.slice(0, 1), [request("K-1", { department: "Kardiyoloji" })]);
    const shown = overlay(page);
    await shown.getByRole("heading", { name: "Kardiyoloji Bekleyen" }).waitFor({ timeout: 30_000 });
    await expect.poll(async () => (await played(page)).filter((p) => !p.paused).length).toBe(1);

    // "Anlaşıldı": the alarm's consultations are read natively and in the module's list.
    await shown.getByRole("button", { name: "Anlaşıldı" }).click();
    await shown.waitFor({ state: "detached" });
    const all = await rig.invoke<{ id: string; notificationRead: boolean }[]>("consultation_get_all");
    expect(all.find((c) => c.id === "K-1")?.notificationRead).toBe(true);
    expect((await played(page)).every((p) => p.paused)).toBe(true);
    await showModule(page);
    await expect
      .poll(() => moduleOf(page).locator('[data-consultation-id="K-1"]').getAttribute("data-read"))
      .toBe("true");
    await expect.poll(() => logText(page)).toContain("Alarm temizlendi");

    // Three window alarms over different departments, and a silent one.
    await rig.invoke("alarm_set_rules", { rules: { rules } });
    await hbys.setConsultations(UNIT, [
      request("K-2", { department: "Kardiyoloji" }),
      request("K-3", { department: "Nöroloji" }),
      request("K-4", { department: "Üroloji" }),
    ]);
    await moduleOf(page).getByRole("button", { name: "Şimdi Sorgula" }).click();
    await shown.getByText("1 / 3").waitFor({ timeout: 30_000 });
    await rig.screenshot(page, "alarm-overlay-several");
    await page.keyboard.press("Escape");
    await shown.getByRole("heading", { name: "Nöroloji Bekleyen" }).waitFor();
    expect((await nativeState()).active.map((a) => a.ruleId)).toEqual(["r-b", "r-c"]);
    await shown.getByRole("button", { name: "Hepsini kapat" }).click();
    await shown.waitFor({ state: "detached" });
    expect((await nativeState()).active).toEqual([]);
    const read = await rig.invoke<{ id: string; notificationRead: boolean }[]>("consultation_get_all");
    expect(read.filter((c) => ["K-2", "K-3", "K-4"].includes(c.id)).every((c) => c.notificationRead)).toBe(true);

    const before = (await played(page)).length;
    await hbys.setConsultations(UNIT, [request("K-5", { department: "Göz Hastalıkları" })]);
    await moduleOf(page).getByRole("button", { name: "Şimdi Sorgula" }).click();
    await shown.getByRole("heading", { name: "Sessiz Gözlem" }).waitFor({ timeout: 30_000 });
    expect(await played(page)).toHaveLength(before);
  }, 120_000);
});
