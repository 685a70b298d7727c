// An alarm rings on the real native side for a consultation of the fake hospital system, on a
// freshly started application nobody has clicked: the start-up login with the saved hospital
// account and the module's first poll, the alarm window, the sound of a real media element, the
// cloud notification, snooze and its end, dismissal of one and of all alarms, and a silent rule.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { AUTOPLAY, WAIT, alarmSteps, moduleOf, overlay, played, ruleDoc, type Json } from "./alarmSteps";
import { FakeHbys, LogindMock, consultationRequest, minutesAgo, saveHospitalAccount } from "./hospital";
import { setUpRig } from "./rig";

const rig = setUpRig({ chromiumArgs: [AUTOPLAY] });
const { placeRules, openApp, showModule } = alarmSteps(rig);
LogindMock.forFile();
const hbys = FakeHbys.perTest(rig);

const UNIT = 1529;
const SESSION = "manual-session";
const ACCOUNT = { username: "dr.nil", password: "nil-2026", doctors: ["Dr. Nil Ersoy"] };
const RULE_NAME = "Acil Çağrı — İç Hastalıkları Şüphesi";

beforeEach(async () => {
  await hbys.control("POST", "configure", {
    users: [
      {
        username: ACCOUNT.username,
        password: ACCOUNT.password,
        doctors: ACCOUNT.doctors.map((name) => ({ name, available: true })),
      },
    ],
  });
});

/** An urgent request, red at triage, asked 42 minutes ago. */
const request = (id: string, over: Json = {}): Json =>
  consultationRequest(id, {
    receivedAt: minutesAgo(42),
    priority: "urgent",
    patientAge: 67,
    triage: "Kırmızı",
    istemSebebi: "Ateş ve hipotansiyon",
    ...over,
  });

interface NativeState {
  active: { ruleId: string; triggeredAt: string; consultationIds: string[] }[];
  snoozed: { ruleId: string; snoozeUntil: string }[];
}
const nativeState = () => rig.invoke<NativeState>("alarm_get_state");
const readMarks = async () =>
  Object.fromEntries(
    (await rig.invoke<{ id: string; notificationRead: boolean }[]>("consultation_get_all")).map((c) => [
      c.id,
      c.notificationRead,
    ]),
  );

/** Waits until the only active alarm natively is `ruleId`'s with a trigger time other than
 *  `before`; answers that time. */
async function aloneRenewed(ruleId: string, before: string): Promise<string> {
  let at = "";
  await expect
    .poll(async () => {
      const { active } = await nativeState();
      at = active.length === 1 && active[0].ruleId === ruleId ? active[0].triggeredAt : "";
      return at !== "" && at !== before;
    }, WAIT)
    .toBe(true);
  return at;
}

/** A later poll of the unit, on the session the start-up login opened. */
async function poll(): Promise<void> {
  await rig.invoke("consultation_fetch_now", { accountId: SESSION, birimId: UNIT });
}

/** A signed-in user with the hospital account saved and night duty on and the rules in the
 *  file; then the application starts afresh and its page opens with nobody at it: the start-up
 *  login opens the session with the hospital system and the module's first poll brings
 *  `consultations`. */
async function ringingApp(rules: Json[], consultations: Json[]): Promise<Page> {
  await hbys.setConsultations(UNIT, consultations);
  const { user } = await rig.signIn();
  await saveHospitalAccount(rig, user.id, { ...ACCOUNT, unit: "Enfeksiyon Hast. Konsültasyon" });
  placeRules(user.id, rules);
  await rig.restartHeadless();
  const page = await openApp(user.id, true);
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  return page;
}

/** The requests of one type the stand-in engine received. */
const engineAsked = (type: string) => rig.engineRequests().filter((r) => r.type === type);

/** The messages of the module's event log, newest first. */
const logLines = (page: Page) =>
  moduleOf(page).getByRole("region", { name: "Olay Günlüğü" }).locator("ol > li > span:last-child").allInnerTexts();

const playing = async (page: Page) => (await played(page)).filter((p) => !p.paused);

describe("ringing", () => {
  const urgentRule = ruleDoc({
    id: "r-acil",
    name: RULE_NAME,
    conditions: [{ type: "priority", op: "in", value: ["urgent"] }],
    sound: "",
  });
  // A silent rule without a window over another unit's requests, which come only when asked.
  const watchRule = ruleDoc({
    id: "r-gozlem",
    name: "Göz Gözlem",
    conditions: [{ type: "department", op: "in", value: ["Göz Hastalıkları"] }],
    playMode: "silent",
    showOverlay: false,
  });
  const watched = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      request("G-" + (i + 1), { department: "Göz Hastalıkları", priority: "normal", triage: "" }),
    );

  it("rings with nobody at the keyboard, posts the notification, snoozes and comes back", async () => {
    const first = [request("K-1"), request("K-2", { triage: "Sarı", receivedAt: minutesAgo(75) })];
    const page = await ringingApp([urgentRule, watchRule], first);

    // The home page stays; the module is mounted, hidden, and rings.
    await moduleOf(page).waitFor({ state: "attached" });
    expect(await moduleOf(page).isVisible()).toBe(false);
    const shown = overlay(page);
    await shown.getByRole("heading", { name: RULE_NAME }).waitFor({ timeout: 30_000 });
    expect(await page.getByRole("heading", { name: "Anasayfa" }).count()).toBe(1);
    // The session is the start-up login's, with the saved account and its doctor; the alarm came
    // from the module's first poll (the next one is ten minutes away).
    expect((await hbys.logins()).filter((l) => l.ok)).toEqual([
      expect.objectContaining({ username: ACCOUNT.username, ok: true }),
    ]);
    expect(engineAsked("session.attach").map((r) => r.payload)).toEqual([
      expect.objectContaining({
        accountId: SESSION,
        silentLogin: expect.objectContaining({ username: ACCOUNT.username, candidateDoctors: ACCOUNT.doctors }),
      }),
    ]);
    expect(engineAsked("consultation.fetch")).toHaveLength(1);
    // The figures come from the module's list, which the same poll fills.
    await expect.poll(() => shown.innerText(), WAIT).toContain("2 konsültasyon");
    const text = await shown.innerText();
    for (const part of ["Eşleşen", "En eski", "75 dakika", "Tetiklendi", "1 kırmızı triaj"])
      expect(text).toContain(part);
    await shown.getByText("Ateş ve hipotansiyon").first().waitFor();
    await rig.screenshot(page, "alarm-overlay");

    await expect.poll(async () => (await played(page)).length, WAIT).toBe(1);
    const [element] = await played(page);
    expect(element.path).toMatch(/^\/assets\/klasik-alarm-[A-Za-z0-9_-]{8}\.mp3$/);
    expect(element).toMatchObject({ volume: 0.7, paused: false, error: null });
    await expect.poll(async () => (await played(page))[0].currentTime, WAIT).toBeGreaterThan(element.currentTime);

    // The cloud got one notification for the activation.
    await expect.poll(async () => (await rig.cloud.requestsOf("notifications.create")).length, WAIT).toBe(1);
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
    expect(new TextDecoder().decode(Buffer.from(body.encryptedPayload as string, "base64"))).toBe(
      JSON.stringify({
        ruleId: "r-acil",
        ruleName: RULE_NAME,
        triggeredAt: state.active[0].triggeredAt,
        consultationIds: state.active[0].consultationIds,
      }),
    );

    // The module, opened afterwards, says so: in its header and in its own event log.
    await showModule(page);
    await moduleOf(page).getByText("ALARM AKTİF").waitFor();
    await moduleOf(page).getByText("HBYS bağlantısı aktif").waitFor();
    await expect.poll(() => logLines(page), WAIT).toContain("Alarm tetiklendi: " + RULE_NAME);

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
    await moduleOf(page).getByText("Ertelendi", { exact: true }).waitFor();
    const panel = page.getByRole("region", { name: /Ertelenen Bildirimler/ });
    await panel.getByText(RULE_NAME).waitFor();
    await rig.screenshot(page, "snoozed-panel");

    await expect.poll(() => logLines(page), WAIT).toContain("10 dakika ertelendi");

    // Quiet over several ticks of the loop: each new consultation of the watch rule's unit renews
    // its trigger time at the next tick (it has no window), while the snoozed rule, still
    // matching, stays out. The watch rule is silent, so nothing plays either.
    let renewedAt = "";
    for (const n of [1, 2, 3]) {
      await hbys.setConsultations(UNIT, [...first, ...watched(n)]);
      await poll();
      renewedAt = await aloneRenewed("r-gozlem", renewedAt);
      expect((await nativeState()).snoozed.map((s) => s.ruleId)).toEqual(["r-acil"]);
    }
    expect(await overlay(page).count()).toBe(0);
    expect(await played(page)).toHaveLength(1);

    // "İptal" ends the snooze; the answer rings again at once with a new trigger time.
    await panel.getByRole("button", { name: "İptal" }).click();
    await overlay(page).waitFor();
    const again = await nativeState();
    expect(again.snoozed).toEqual([]);
    expect(Date.parse(again.active[0].triggeredAt)).toBeGreaterThan(Date.parse(state.active[0].triggeredAt));
    await expect.poll(async () => (await playing(page)).length, WAIT).toBe(1);
    expect(await moduleOf(page).getByText("ALARM AKTİF").count()).toBe(1);
    await expect.poll(() => logLines(page), WAIT).toContain("Erteleme iptal edildi");
    expect((await logLines(page)).filter((l) => l === "Erteleme iptal edildi")).toHaveLength(1);
  });

  it("dismisses: consultations read, sound stopped; several alarms, Escape and all; a silent rule", async () => {
    const rule = (id: string, name: string, department: string, fields: Json = {}) =>
      ruleDoc({ id, name, conditions: [{ type: "department", op: "in", value: [department] }], ...fields });
    const rules = [
      rule("r-a", "Kardiyoloji Bekleyen", "Kardiyoloji"),
      rule("r-b", "Nöroloji Bekleyen", "Nöroloji"),
      rule("r-c", "Üroloji Bekleyen", "Üroloji"),
      rule("r-s", "Sessiz Gözlem", "Göz Hastalıkları", { playMode: "silent" }),
    ];
    const page = await ringingApp(rules, [request("K-1", { department: "Kardiyoloji" })]);
    const shown = overlay(page);
    await shown.getByRole("heading", { name: "Kardiyoloji Bekleyen" }).waitFor({ timeout: 30_000 });
    await expect.poll(async () => (await playing(page)).length, WAIT).toBe(1);

    // "Anlaşıldı": the alarm's consultations are read natively, the sound stops.
    await shown.getByRole("button", { name: "Anlaşıldı" }).click();
    await shown.waitFor({ state: "detached" });
    expect((await readMarks())["K-1"]).toBe(true);
    expect(await playing(page)).toEqual([]);
    await showModule(page);
    await expect.poll(() => logLines(page), WAIT).toContain("Alarm temizlendi");
    await moduleOf(page).locator('[data-consultation-id="K-1"][data-read="true"]').waitFor();

    // Three window alarms over different departments.
    await hbys.setConsultations(UNIT, [
      request("K-2", { department: "Kardiyoloji" }),
      request("K-3", { department: "Nöroloji" }),
      request("K-4", { department: "Üroloji" }),
    ]);
    await poll();
    await shown.getByText("1 / 3").waitFor({ timeout: 15_000 });
    await shown.getByRole("heading", { name: "Kardiyoloji Bekleyen" }).waitFor();
    await rig.screenshot(page, "alarm-overlay-several");
    await page.keyboard.press("Escape");
    await shown.getByRole("heading", { name: "Nöroloji Bekleyen" }).waitFor();
    expect((await nativeState()).active.map((a) => a.ruleId)).toEqual(["r-b", "r-c"]);
    await shown.getByRole("button", { name: "Hepsini kapat" }).click();
    await shown.waitFor({ state: "detached" });
    expect((await nativeState()).active).toEqual([]);
    expect(await readMarks()).toMatchObject({ "K-2": true, "K-3": true, "K-4": true });
    for (const id of ["K-2", "K-3", "K-4"])
      await moduleOf(page).locator(`[data-consultation-id="${id}"][data-read="true"]`).waitFor();
    expect(await playing(page)).toEqual([]);

    // A silent rule shows its window and plays nothing.
    const before = (await played(page)).length;
    await hbys.setConsultations(UNIT, [request("K-5", { department: "Göz Hastalıkları" })]);
    await poll();
    await shown.getByRole("heading", { name: "Sessiz Gözlem" }).waitFor({ timeout: 15_000 });
    expect(await played(page)).toHaveLength(before);
  });

  it("says on the window that its sound could not be played, and rings on", async () => {
    // The sound cannot reach the speaker: the media element fails as one without an output does.
    const refuse = (route: Route) => route.abort("failed");
    // The route goes with this test's browser context when the rig stops.
    await rig.context.route("**/*.mp3", refuse);
    // The refused sound file is the page's one expected load failure.
    rig.allowProblem("console", /Failed to load resource: net::ERR_FAILED/);
    const page = await ringingApp([urgentRule], [request("K-1")]);
    const shown = overlay(page);
    await shown.getByRole("heading", { name: RULE_NAME }).waitFor({ timeout: 30_000 });
    await expect.poll(async () => (await played(page)).length, WAIT).toBe(1);
    await shown.getByRole("alert").getByText("Alarm sesi çalınamadı. Ses aygıtını kontrol edin.").waitFor(WAIT);
    expect((await played(page))[0].error).not.toBeNull();
    await rig.screenshot(page, "alarm-overlay-sound-failed");
    // The alarm is still there to be seen and answered.
    await shown.getByRole("button", { name: "Anlaşıldı" }).click();
    await shown.waitFor({ state: "detached" });
  });
});
