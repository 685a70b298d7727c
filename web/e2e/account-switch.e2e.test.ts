// Doctors sharing one device ("Hesap Değiştir", "Çıkış Yap") on the real native side: what one
// doctor left (the hospital session, the consultation watch, the alarm state, the event log, the
// output runs) never reaches the next, and each finds their own again. Beside it the key backup's
// paths that must not depend on the moment: a temporary password never seals it, a stopped engine
// never keeps it from being made, and a change of doctor never sends it in the next one's session.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ruleDoc } from "./alarmSteps";
import {
  WAIT,
  chooseSwitchAccount,
  consultationHeader as header,
  consultationRows as rows,
  goTo,
  holdAnswer,
  keysHandedOver,
  layWatchSettings,
  signInThroughForm,
} from "./appSteps";
import { FakeHbys, LogindMock, consultationRequest as request, saveHospitalAccount } from "./hospital";
import { setUpRig, SEED_USER } from "./rig";

const rig = setUpRig({ outputRoot: true });
const logind = LogindMock.forFile();
const hbys = FakeHbys.perTest(rig);

const UNIT = 1529;
const ACCOUNT = { username: "dr.deniz", password: "deniz-2026", doctors: ["Dr. Deniz Aksoy"], unit: "Kardiyoloji" };
const DOCTOR_B = { email: "ikinci@nuvak.test", password: "ikinci-parola-2026", firstName: "Ece", lastName: "Tan" };

/** The application's window with every doctor's notice acknowledged and the watch's settings laid
 *  once (night duty on: the saved hospital account logs in by itself). */
async function openWindow(userIds: string[]): Promise<Page> {
  return rig.open("/", {
    before: (p) => layWatchSettings(p, userIds, { nightDuty: true, tracking: true, intervalSecs: 600 }),
  });
}

const statusBar = (page: Page) => page.locator('footer[aria-label="Durum çubuğu"]');
const balance = (page: Page) => statusBar(page).getByTitle("Bakiye — Hesap ayarlarını aç");
const eventLog = (page: Page) => page.getByRole("region", { name: "Olay Günlüğü" }).innerText();
/** A's output run as the home page lists it (named after its automation). */
const runOfA = (page: Page) =>
  page.getByRole("region", { name: "Son çalıştırmalar" }).getByRole("button", { name: /Kardiyoloji.*1 dosya/ });

/** Remembers, from now on, whether the window's status bar ever says it is connected to HBYS. */
async function watchHbysShown(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { hbysShown: boolean };
    w.hbysShown = false;
    const look = () => {
      const bar = document.querySelector('footer[aria-label="Durum çubuğu"]');
      if (bar?.textContent?.includes("HBYS — ")) w.hbysShown = true;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();
  });
}
const hbysShown = (page: Page) => page.evaluate(() => (window as unknown as { hbysShown: boolean }).hbysShown);

/** "Hesap Değiştir" in the account menu, then another doctor through the sign-in form (`before`
 *  runs once the form shows). */
async function switchTo(
  page: Page,
  who: { email: string; password: string },
  before?: () => Promise<void>,
): Promise<void> {
  await chooseSwitchAccount(page);
  await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
  await before?.();
  await signInThroughForm(page, who);
  await page.getByRole("button", { name: "Hesap menüsü" }).waitFor(WAIT);
  await goTo(page, "Anasayfa");
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
}

/** A run folder as the engine leaves it for the doctor it ran for. */
function layOutputRun(userId: string): void {
  const dir = join(rig.native.outputRoot!, "vizit-kardiyoloji", "2026-03-15T09-30-00-000Z");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "_run.json"),
    JSON.stringify({
      userId,
      automationId: "vizit-kardiyoloji",
      category: "vizit",
      startedAt: "2026-03-15T09:30:00Z",
      status: "completed",
    }),
  );
  writeFileSync(join(dir, "rapor.txt"), "3 hasta\n");
}

const inhibitors = () => logind.inhibitors();

const ringAll = (id: string, enabled: boolean) =>
  ruleDoc({
    id,
    name: id,
    enabled,
    showOverlay: false,
    conditions: [{ type: "accumulation", op: "gte", value: 1 }],
  });

describe("two doctors on one device", () => {
  it("the next doctor finds nothing of the previous one, who finds their own again", async () => {
    await hbys.setConsultations(UNIT, [request("K-1"), request("K-2", { priority: "urgent", triage: "Kırmızı" })]);
    const { user: a } = await rig.signIn();
    const b = await rig.cloud.createUser({ ...DOCTOR_B, ledger: [{ kind: "topup", amountMinor: 700 }] });
    await saveHospitalAccount(rig, a.id, ACCOUNT);
    // A's own things: a rule (off, so nothing rings here) and a run of the engine.
    await rig.invoke("alarm_set_rules", { rules: { rules: [ringAll("a-kurali", false)] } });
    layOutputRun(a.id);

    // Doctor A at work: connected, the unit watched, one request read, night duty holding the locks.
    const page = await openWindow([a.id, b.id]);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await runOfA(page).waitFor(WAIT);
    await rig.screenshot(page, "doctor-a-home");
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlantısı aktif").waitFor(WAIT);
    await expect.poll(() => rows(page).count(), WAIT).toBe(2);
    await rows(page).first().getByRole("button", { name: "Okundu" }).click();
    await expect.poll(() => eventLog(page)).toContain("HBYS bağlantısı kuruldu");
    await expect.poll(inhibitors, WAIT).not.toEqual([]);
    // A note, sealed with A's key now that the window has made it.
    await rig.invoke("note_write", { patientId: "P-K-1", text: "A'nın notu" });
    const balanceOfA = await balance(page).innerText();
    expect(balanceOfA).not.toBe("7,00 ₺");
    await rig.screenshot(page, "doctor-a");

    // "Hesap Değiştir" and doctor B on the same window. The engine is slow to close A's session:
    // neither B's window nor any window asking meanwhile is told A's session is open.
    await rig.configureEngine({ delay: { "session.close": 8000 } });
    await switchTo(page, DOCTOR_B, () => watchHbysShown(page));
    await expect.poll(() => statusBar(page).innerText()).not.toContain("HBYS — ");
    expect(await statusBar(page).innerText()).not.toContain("bekleyen");
    await page.getByText("Henüz çalıştırma yok. Kütüphane'den bir otomasyon kurup başlayın.").waitFor(WAIT);
    expect(await runOfA(page).count()).toBe(0);
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlı değil — başlıktan giriş yapın").waitFor(WAIT);
    await page.getByText("Bekleyen konsültasyon yok").waitFor();
    expect(await rows(page).count()).toBe(0);
    // B's wallet, asked for as B signed in, is B's and stays.
    await expect.poll(() => balance(page).innerText(), WAIT).toBe("7,00 ₺");
    expect(await eventLog(page)).not.toContain("HBYS bağlantısı kuruldu");
    expect(await page.getByTitle(/Son sorgu/).count()).toBe(0);
    await rig.screenshot(page, "doctor-b");
    expect(await hbysShown(page)).toBe(false);
    await rig.configureEngine({ delay: {} });

    // The native side says the same to any window: no records, no session, no locks.
    expect(await rig.invoke("consultation_get_all")).toEqual([]);
    expect(await rig.invoke("auth_check_session", { accountId: "manual-session" })).toBe(false);
    await expect.poll(inhibitors, WAIT).toEqual([]);
    expect(await rig.invoke("artifact_run_list")).toEqual([]);
    // A rule B adds rings on nothing of A's.
    await rig.invoke("alarm_set_rules", { rules: { rules: [ringAll("b-kurali", true)] } });
    const state = await rig.invoke<{ active: unknown[] }>("alarm_cancel_snooze", { ruleId: "b-kurali" });
    expect(state.active).toEqual([]);
    // Nor does a reload.
    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await goTo(page, "Konsültasyon Bildirimi");
    await page.getByText("Bekleyen konsültasyon yok").waitFor();
    expect(await rows(page).count()).toBe(0);

    // A comes back and finds A's own: the run, the rule, the note, the hospital account, the wallet.
    await switchTo(page, SEED_USER);
    await runOfA(page).waitFor(WAIT);
    await expect.poll(() => balance(page).innerText(), WAIT).toBe(balanceOfA);
    expect(await rig.invoke<{ rules: { id: string }[] }>("alarm_get_rules")).toMatchObject({
      rules: [{ id: "a-kurali" }],
    });
    expect(await rig.invoke("note_read", { patientId: "P-K-1" })).toBe("A'nın notu");
    expect(await rig.invoke<{ username: string }[]>("hbys_accounts_list")).toMatchObject([
      { username: ACCOUNT.username },
    ]);
    await rig.screenshot(page, "doctor-a-again");
  });
});

/** The home page's night-duty card, reading `value`. */
const nightDutyCard = (page: Page, value: "Açık" | "Kapalı") =>
  page.getByRole("button", { name: new RegExp(`^Nöbet\\s*${value}$`) });

describe("night duty", () => {
  it("is each doctor's own: the change stops A's, B finds it off (a reload too), and A finds it on again", async () => {
    await hbys.setConsultations(UNIT, [request("K-1")]);
    const { user: a } = await rig.signIn();
    const b = await rig.cloud.createUser({ ...DOCTOR_B, ledger: [{ kind: "topup", amountMinor: 700 }] });
    await saveHospitalAccount(rig, a.id, ACCOUNT);
    const page = await rig.open("/", {
      before: (p) => layWatchSettings(p, [a.id, b.id], { nightDuty: false, tracking: true, intervalSecs: 600 }),
    });
    await nightDutyCard(page, "Kapalı").waitFor(WAIT);

    // A turns night duty on: the saved account logs in by itself and the locks are taken.
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByRole("button", { name: "Nöbet", exact: true }).click();
    const panel = page.getByRole("dialog");
    await panel.getByRole("switch", { name: "Nöbet modu" }).click();
    await panel.getByRole("button", { name: "Kapat" }).click();
    await header(page).getByText("HBYS bağlantısı aktif").waitFor(WAIT);
    await expect.poll(inhibitors, WAIT).not.toEqual([]);
    const loginsOfA = (await hbys.logins()).filter((l) => l.ok).length;

    // B: the duty that ran is stopped, and B's own switch is off, after a reload too.
    await switchTo(page, DOCTOR_B);
    await nightDutyCard(page, "Kapalı").waitFor(WAIT);
    await expect.poll(inhibitors, WAIT).toEqual([]);
    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(WAIT);
    await nightDutyCard(page, "Kapalı").waitFor(WAIT);
    await rig.screenshot(page, "night-duty-doctor-b");
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByRole("button", { name: "Nöbet", exact: true }).waitFor();
    expect((await hbys.logins()).filter((l) => l.ok).length).toBe(loginsOfA);

    // A comes back to night duty as A left it: on, the start-up login made, the locks held again.
    await switchTo(page, SEED_USER);
    await nightDutyCard(page, "Açık").waitFor(WAIT);
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlantısı aktif").waitFor(WAIT);
    await expect.poll(inhibitors, WAIT).not.toEqual([]);
    expect((await hbys.logins()).filter((l) => l.ok).length).toBe(loginsOfA + 1);
    await rig.screenshot(page, "night-duty-doctor-a-again");
  });
});

describe("a saved hospital password", () => {
  it("is the doctor's own: after B saves and removes the same hospital user, A's night duty logs in at start and after the hospital ends the session", async () => {
    await hbys.setConsultations(UNIT, [request("K-1")]);
    const { user: a } = await rig.signIn();
    const b = await rig.cloud.createUser({ ...DOCTOR_B, ledger: [{ kind: "topup", amountMinor: 700 }] });
    await saveHospitalAccount(rig, a.id, ACCOUNT);
    // B, on the same computer, saves the same hospital user with a password of B's own, clears the
    // saved login and removes the account: what the night-duty panel does.
    await saveHospitalAccount(rig, b.id, { ...ACCOUNT, password: "B-nin-parolasi" });
    expect(await rig.invoke("hbys_credentials_for_engine")).toBe(ACCOUNT.username);
    await rig.invoke("hbys_delete_credentials");
    await rig.invoke("hbys_accounts_remove", { username: ACCOUNT.username });
    expect(await rig.invoke("hbys_credentials_for_engine")).toBeNull();
    expect(await rig.invoke("hbys_get_credentials_info")).toEqual({ hasSaved: false, username: null });
    expect(await rig.native.secret("nuvak.hbys", `doctor/${a.id}/${ACCOUNT.username}`)).toBe(ACCOUNT.password);
    await rig.invoke("set_current_user", { userId: a.id });

    // A's night duty: the start-up login with A's saved password.
    const page = await rig.open("/", {
      before: (p) => layWatchSettings(p, [a.id, b.id], { nightDuty: true, tracking: true, intervalSecs: 5 }),
    });
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlantısı aktif").waitFor(WAIT);
    await expect.poll(() => rows(page).count(), WAIT).toBe(1);
    // The module reads A's own saved login: night duty runs with an account, no banner asks for one.
    await header(page).getByRole("button", { name: "Nöbet modu", exact: true }).waitFor(WAIT);
    expect(await page.getByText("Otomatik giriş hesabı kayıtlı değil.").count()).toBe(0);
    const ok = async () => (await hbys.logins()).filter((l) => l.ok && l.username === ACCOUNT.username).length;
    expect(await ok()).toBe(1);

    // The hospital ends the session: the watchdog logs A in again with A's password.
    await hbys.control("POST", "expire-sessions", {});
    await header(page).getByText("Oturum yenilendi").waitFor({ timeout: 30_000 });
    expect(await ok()).toBe(2);
    expect((await hbys.logins()).filter((l) => !l.ok)).toEqual([]);
    await rig.screenshot(page, "doctor-a-after-b-removed-the-same-user");
  });
});

describe("a hospital login under way at the change", () => {
  it("never becomes the next doctor's: B's status, session and fetch show nothing of A", async () => {
    await hbys.setConsultations(UNIT, [request("K-A1"), request("K-A2"), request("K-A3")]);
    const { user: a } = await rig.signIn();
    const b = await rig.cloud.createUser({ ...DOCTOR_B, ledger: [{ kind: "topup", amountMinor: 700 }] });
    await saveHospitalAccount(rig, a.id, ACCOUNT);
    // The hospital holds every login: A's start-up login (night duty on) waits there.
    await hbys.holdLogins(true);
    const page = await openWindow([a.id, b.id]);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(() => hbys.heldLogins(), WAIT).toBe(1);
    await rig.screenshot(page, "doctor-a-login-held");

    // "Hesap Değiştir" and B signs in; then the hospital lets A's login through.
    await switchTo(page, DOCTOR_B, () => watchHbysShown(page));
    await hbys.holdLogins(false);
    await expect.poll(async () => (await hbys.logins()).some((l) => l.ok), WAIT).toBe(true);
    // A's login, completed after A left, is closed at once.
    await expect.poll(() => hbys.sessions(), WAIT).toEqual([]);

    expect(await rig.invoke("auth_check_session", { accountId: "manual-session" })).toBe(false);
    await expect(
      rig.invoke("consultation_fetch_now", { accountId: "manual-session", birimId: UNIT }),
    ).rejects.toBeDefined();
    expect(await rig.invoke("consultation_get_all")).toEqual([]);
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlı değil — başlıktan giriş yapın").waitFor(WAIT);
    await page.getByText("Bekleyen konsültasyon yok").waitFor();
    expect(await rows(page).count()).toBe(0);
    expect(await statusBar(page).innerText()).not.toContain("HBYS — ");
    expect(await hbysShown(page)).toBe(false);
    await rig.screenshot(page, "doctor-b-after-held-login");
  });
});

/** The keys the engine was handed, by user (null: the key of nobody), oldest first. */
const keyHandovers = () => keysHandedOver(rig);

type Put = { status: number; body: { blob: string; kdfParams: unknown } };
const puts = async () => (await rig.cloud.requestsOf("me.keyBackup.put")) as unknown as Put[];

describe("the key backup", () => {
  it("is never sealed with a temporary password: the first one follows the change and opens with the new one only", async () => {
    const TEMP = "Gecici-Parola-7391";
    const NEW = "Yeni-Parola-2026!";
    const who = { email: "gecici@nuvak.test", password: TEMP };
    const u = await rig.cloud.createUser({ ...who, firstName: "Deniz", lastName: "Kaya", mustChangePassword: true });
    const page = await openWindow([u.id]);
    await expect.poll(keyHandovers, WAIT).toContain(null);
    await signInThroughForm(page, who);
    await page.getByRole("heading", { name: "Yeni parola belirleyin" }).waitFor(WAIT);
    // The key is made on this device while the doctor reads the screen.
    await expect.poll(keyHandovers, WAIT).toContain(u.id);
    const key = await rig.invoke<string>("crypto_get_master_key", { userId: u.id });
    expect(await puts()).toEqual([]);
    await rig.screenshot(page, "must-change");

    await page.getByLabel("Geçici parola (size iletilen)").fill(TEMP);
    await page.getByLabel("Yeni parola (en az 10 karakter)").fill(NEW);
    await page.getByLabel("Yeni parola (tekrar)").fill(NEW);
    await page.getByRole("button", { name: "Parolayı Belirle" }).click();
    await page.getByText("Parolanız başarıyla güncellendi. Hesabınıza yönlendiriliyorsunuz...").waitFor(WAIT);
    await expect.poll(async () => (await puts()).length, WAIT).toBeGreaterThan(0);

    // Every backup the cloud ever received, opened on another device: never with the temporary
    // password; the new one gives the key back.
    const received = await puts();
    await rig.restartNative();
    await rig.signInNative(u.id);
    for (const put of received) {
      await expect(
        rig.invoke("crypto_restore_key_backup", { userId: u.id, password: TEMP, ...put.body }),
      ).rejects.toBeDefined();
    }
    await rig.invoke("crypto_restore_key_backup", { userId: u.id, password: NEW, ...received[0].body });
    expect(await rig.invoke("crypto_get_master_key", { userId: u.id })).toBe(key);
  });

  it("is made once the key exists while the engine is down, and by the next start when the cloud missed it", async () => {
    // What a window says while the engine is down, and of the refused uploads.
    rig.allowProblem("console", /master key bootstrap failed|failed: Sidecar not running/);
    rig.allowProblem("console", /status of 503/);
    const c = { email: "ucuncu@nuvak.test", password: "ucuncu-parola-2026" };
    const d = { email: "dorduncu@nuvak.test", password: "dorduncu-parola-2026" };
    const userC = await rig.cloud.createUser({ ...c, firstName: "Cem", lastName: "Ak" });
    const userD = await rig.cloud.createUser({ ...d, firstName: "Derya", lastName: "Su" });
    // The engine ends when a key reaches it: the window's first, the key of nobody.
    await rig.configureEngine({ crashAfter: { type: "crypto.set_master_key" } });
    const page = await openWindow([userC.id, userD.id]);
    await expect.poll(keyHandovers, WAIT).toContain(null);
    const engineAnswers = () =>
      rig.invoke("sidecar_request", { msgType: "ping", payload: {} }).then(
        () => true,
        () => false,
      );
    await expect.poll(engineAnswers, WAIT).toBe(false);

    // A first sign-in here with no engine: the key is made, and with it the backup.
    await signInThroughForm(page, c);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(WAIT);
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toEqual([204]);
    expect(await rig.invoke("crypto_probe_key_state", { userId: userC.id })).toBe("Present");
    await rig.screenshot(page, "backup-without-engine");

    // The next doctor's uploads are refused (the sign-in's, and the key step's try with the kept
    // one): the backup waits on this device, and the next start, which has no password, uploads it.
    await rig.cloud.control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 2, status: 503 });
    await chooseSwitchAccount(page);
    await signInThroughForm(page, d);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(WAIT);
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toEqual([204, 503, 503]);
    await rig.restartHeadless();
    const again = await openWindow([userD.id]);
    await again.getByRole("heading", { name: "Anasayfa" }).waitFor(WAIT);
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toEqual([204, 503, 503, 204]);
    const [, refused, , sent] = await puts();
    expect(sent.body).toEqual(refused.body);
    await again.getByRole("button", { name: "Hesap menüsü" }).click();
    await again.getByRole("menuitem", { name: "Hesabım" }).click();
    await again.getByText(/^Anahtarınız buluta yedeklendi/).waitFor(WAIT);
    await rig.screenshot(again, "backup-after-restart");
  });

  it("goes only into its doctor's cloud: a new try that waits on the keychain across a change of doctor sends nothing for the next one", async () => {
    rig.allowProblem("console", /status of 503/);
    const a = { email: "ucuncu@nuvak.test", password: "ucuncu-parola-2026" };
    const userA = await rig.cloud.createUser({ ...a, firstName: "Cem", lastName: "Ak" });
    const userB = await rig.cloud.createUser({ ...DOCTOR_B });
    // A's uploads are refused (the sign-in's, and the key step's with the kept one): a new try
    // follows, and its read of the kept backup is the window's second; its answer is held.
    await rig.cloud.control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 2, status: 503 });
    let keptRead: Awaited<ReturnType<typeof holdAnswer>> | undefined;
    const page = await rig.open("/", {
      before: async (p) => {
        await layWatchSettings(p, [userA.id, userB.id], { nightDuty: false, tracking: false, intervalSecs: 600 });
        keptRead = await holdAnswer(p, "crypto_pending_key_backup", 2);
      },
    });
    await signInThroughForm(page, a);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(WAIT);
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toEqual([503, 503]);
    expect(await keptRead!.held).not.toBeNull();

    // B comes while A's try waits: B's first backup goes up, B's only one.
    await chooseSwitchAccount(page);
    await signInThroughForm(page, DOCTOR_B);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(WAIT);
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toEqual([503, 503, 204]);

    // A's try goes on: it stops (and says so), or it sends.
    const stopped = page
      .waitForEvent("console", { predicate: (m) => m.text().includes("yedek işi bırakıldı"), ...WAIT })
      .then(() => "stopped");
    let settled = false;
    const sent = (async () => {
      while (!settled && (await puts()).length < 4) await page.waitForTimeout(100);
      return "sent";
    })();
    keptRead!.release();
    await Promise.race([stopped, sent]);
    settled = true;
    await Promise.allSettled([stopped, sent]);

    const [, refusedA, ofB] = await puts();
    expect((await puts()).map((p) => p.status)).toEqual([503, 503, 204]);
    const signedB = await rig.cloud.api("POST", "/auth/login", { email: DOCTOR_B.email, password: DOCTOR_B.password });
    const inCloud = await rig.cloud.api("GET", "/me/key-backup", undefined, signedB.body.tokens.accessToken);
    expect(inCloud.body.blob).toBe(ofB.body.blob);
    // A's copy stays on this device for A's next turn.
    const kept = rig.app("credentials", `.master-${userA.id}.pending-backup`);
    expect(rig.exists(kept)).toBe(true);
    expect(rig.readJson<{ blob: string }>(kept).blob).toBe(refusedA.body.blob);
  });
});
