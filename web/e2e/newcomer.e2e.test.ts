// A new doctor's first day on the application as `make run` starts it: scripts/run.sh with its
// own bus and keyring, the stand-in cloud (state file, no control API), the fake hospital system
// with its demo, and nuvak-headless in place of the window. Only what a user can do: the pages,
// the mail line on the terminal, the hospital's login page in the browser the engine opened (or,
// when it could not start one, the address the terminal gives), and a restart.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { AUTOPLAY, WAIT, moduleOf, overlay } from "./alarmSteps";
import { engineBrowserPage } from "./engineBrowser";
import { LocalRun } from "./localRun";
import { setUpRig } from "./rig";

let run: LocalRun;
const rig = setUpRig({
  chromiumArgs: [AUTOPLAY],
  launcher: async ({ headless }) => (run = await LocalRun.start(headless)),
});

const DOCTOR = {
  firstName: "Elif",
  lastName: "Demir",
  email: "elif.demir@nuvak.test",
  phone: "0555 987 65 43",
  password: "Vizit-Sabahı-2026",
};
const HOSPITAL = { username: "dr.deniz", password: "deniz-2026", doctor: "Dr. Deniz Aksoy" };
const PANEL = "auth-panel-manual-session";
// Generous: the stand-ins and the engine start beside the application on a busy machine.
const LONG = { timeout: 60_000 };

const menu = (page: Page) => page.getByRole("navigation", { name: "Ana menü" });
const headerButton = (page: Page, name: string) => page.locator("header").getByRole("button", { name, exact: true });
const demoRows = (page: Page) => moduleOf(page).locator('[data-consultation-id^="K-1529-"]');
const reportsPanel = (page: Page) => page.locator("[data-reports-panel]");
const rulesOf = (page: Page) => page.getByRole("region", { name: "Bildirim Kuralları" });

let step = 0;
/** A screenshot of the step, numbered in the order of the day. */
const shot = (page: Page, name: string) => rig.screenshot(page, `${String(++step).padStart(2, "0")}-${name}`);

/** The hospital login: "Yetkilendir" → "Tarayıcıyı Aç"; the engine opens the login page in a
 *  browser of its own, where the doctor logs in and picks the doctor, then confirms in Nuvak.
 *  `browser` false: the engine's browser cannot start (no display), the terminal names the page
 *  and the doctor opens it in another browser. */
async function hospitalLogin(page: Page, shots: boolean, browser = true): Promise<void> {
  const terminal = run.stderr.length;
  await headerButton(page, "Yetkilendir").click();
  const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
  const open = dialog.getByRole("button", { name: "Tarayıcıyı Aç" });
  await expect.poll(() => open.isEnabled(), LONG).toBe(true);
  if (shots) await shot(page, "hbys-dialog");
  const panelTab = rig.window(PANEL);
  await open.click();
  const panel = await panelTab;
  await panel.setViewportSize({ width: 380, height: 420 });
  await panel.getByText("Tarayıcıda giriş yapın, sonra Yetkilendir'e basın.").waitFor(LONG);
  const loginPage = run.hbysUrl + "login?ticket=";

  let hospital: Page;
  let told: string | null = null;
  let engineBrowser: Awaited<ReturnType<typeof engineBrowserPage>>["browser"] | null = null;
  if (browser) {
    // The very page the engine's browser opened and loaded.
    ({ browser: engineBrowser, page: hospital } = await engineBrowserPage(run.home, loginPage));
    await hospital.getByRole("heading", { name: "HBYS Giriş" }).waitFor();
    if (shots) await shot(panel, "hbys-panel-waiting");
  } else {
    // One line on the terminal with the address, and the waiting window says so.
    const said = await run.noBrowserLine(terminal);
    // The reason is the browser's own last words, which differ by machine; it names the browser.
    expect(said.reason).toMatch(/chromium/);
    expect(said.url).toMatch(new RegExp("^" + loginPage.replace(/[.?]/g, "\\$&") + "[\\w-]+$"));
    told = said.line;
    const notice = panel.locator("[data-no-browser]");
    await notice.getByText("Tarayıcı açılamadı. HBYS giriş sayfasını bir tarayıcıda kendiniz açın:").waitFor(LONG);
    await notice.getByText(said.url, { exact: true }).waitFor();
    await shot(panel, "hbys-panel-no-browser");
    hospital = await rig.context.newPage();
    await hospital.goto(said.url);
  }
  await hospital.getByLabel("Kullanıcı adı").fill(HOSPITAL.username);
  await hospital.getByLabel("Şifre").fill(HOSPITAL.password);
  if (shots) await shot(hospital, "hbys-login-page");
  await hospital.getByRole("button", { name: "Giriş" }).click();
  await hospital.getByRole("heading", { name: "Doktor seçimi" }).waitFor();
  expect(await hospital.getByRole("button", { name: "Dr. Ece Tan" }).isDisabled()).toBe(true);
  if (shots) await shot(hospital, "hbys-doctor-choice");
  await Promise.all([
    hospital.waitForURL(run.hbysUrl),
    hospital.getByRole("button", { name: HOSPITAL.doctor }).click(),
  ]);
  await hospital.getByText("Hoş geldiniz, " + HOSPITAL.doctor).waitFor();
  if (engineBrowser) await engineBrowser.close();
  else await hospital.close();

  const closed = panel.waitForEvent("close");
  await panel.getByRole("button", { name: "Yetkilendir" }).click();
  await closed;
  await headerButton(page, "HBYS").waitFor(LONG);
  // Told once on the terminal, though the engine said the waiting state again meanwhile.
  if (told) expect(run.stderr.slice(terminal).split(told)).toHaveLength(2);
  // The time the doctor took at the login page is not the engine's slowness.
  expect(run.stderr.slice(terminal)).not.toContain("slow request: type=session.attach");
}

/** The consultation module from the main menu. */
async function showModule(page: Page): Promise<void> {
  await menu(page).getByRole("button", { name: "Konsültasyon Bildirimi" }).dispatchEvent("click");
  await moduleOf(page).waitFor();
}

describe("the first day", () => {
  it("signs up, verifies, logs in to the HBYS, rings, runs a visit and finds it all after a restart", async () => {
    // ---- sign-up: the form, the notice, the mail line, verification ---------------------------
    let page = await rig.open("/");
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor(LONG);
    await shot(page, "sign-in");
    await page.getByRole("button", { name: "Hesap oluştur" }).click();
    await page.getByLabel("Ad", { exact: true }).fill(DOCTOR.firstName);
    await page.getByLabel("Soyad").fill(DOCTOR.lastName);
    await page.getByLabel("Email").fill(DOCTOR.email);
    await page.getByLabel("Telefon (örn. 0555 123 45 67)").fill(DOCTOR.phone);
    await page.getByLabel("Parola (en az 10 karakter)").fill(DOCTOR.password);
    await page.getByLabel("Parola tekrar").fill(DOCTOR.password);
    await page.getByRole("button", { name: "KVKK aydınlatma metnini" }).click();
    await page.getByRole("dialog", { name: "KVKK Aydınlatma Metni" }).waitFor();
    await shot(page, "kvkk-notice");
    await page.getByRole("button", { name: "Anladım" }).click();
    await page.getByLabel("KVKK onayı").check();
    await shot(page, "register-form");
    const mailsBefore = run.mail.length;
    await page.getByRole("button", { name: "Hesap Oluştur" }).click();
    await page.getByRole("heading", { name: "E-postanızı doğrulayın" }).waitFor(LONG);
    await shot(page, "email-verify");

    // The terminal shows the mail the cloud would send; the doctor pastes its token.
    const mail = await run.nextMail(DOCTOR.email, "verify-email", mailsBefore);
    expect(mail.link).toBe("nuvak://localhost/index.html?token=" + mail.token);
    await page.getByLabel("Doğrulama token'ı (manuel)").fill(mail.token);
    await page.getByRole("button", { name: "Doğrula", exact: true }).click();
    await page.getByText("E-posta adresiniz doğrulandı. Yönlendiriliyorsunuz...").waitFor();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(LONG);
    // The notice was accepted in the form: no second one now.
    expect(await page.getByRole("dialog").count()).toBe(0);
    await shot(page, "home");

    // ---- the workplace, which the sidebar asks for --------------------------------------------
    expect(await menu(page).getByRole("button", { name: "Vizitler", exact: true }).count()).toBe(0);
    await menu(page)
      .getByText(/Araçlarınızı kullanmak için/)
      .click();
    await page.getByRole("tab", { name: "Hesap", selected: true }).waitFor();
    await page.getByText("Birim seçilmedi.").waitFor();
    await page.getByRole("button", { name: "Düzenle" }).click();
    await page.getByRole("button", { name: "Kurum seçin" }).click();
    await page.getByRole("button", { name: "Ankara Eğitim ve Araştırma Hastanesi" }).click();
    await page.getByLabel("Birim", { exact: true }).fill("hema");
    await shot(page, "workplace-editor");
    await page.getByRole("button", { name: "Hematoloji" }).click();
    await page.getByRole("button", { name: "Kaydet" }).click();
    await page.getByText("Kaydedildi ✓").waitFor();
    await page.getByText("Ankara Eğitim ve Araştırma Hastanesi · Hematoloji").waitFor();
    await menu(page).getByRole("button", { name: "Vizitler", exact: true }).waitFor();
    await shot(page, "workplace-saved");

    // ---- the hospital login, the demo's consultations and an alarm ------------------------------
    await hospitalLogin(page, true);
    await showModule(page);
    await demoRows(page).first().waitFor(LONG);
    await moduleOf(page).getByText("HBYS bağlantısı aktif").waitFor();
    await shot(page, "consultations");

    await rulesOf(page).getByRole("button", { name: "Bildirim ekle" }).click();
    const ruleDialog = page.getByRole("dialog");
    await ruleDialog.getByLabel("Bildirim adı").fill("Uzun bekleyen konsültasyon");
    await shot(page, "rule-dialog");
    await ruleDialog.getByRole("button", { name: "Kaydet" }).click();
    // The demo's oldest request waits over half an hour: the new rule (wait ≥ 30 min) rings.
    const ringing = overlay(page);
    await ringing.getByRole("heading", { name: "Uzun bekleyen konsültasyon" }).waitFor(LONG);
    await shot(page, "alarm");
    await ringing.getByRole("button", { name: "Anlaşıldı" }).click();
    await ringing.waitFor({ state: "detached" });

    // ---- a visit run from its card, its report in "Raporlar ve çıktılar" ------------------------
    await menu(page).getByRole("button", { name: "Vizitler", exact: true }).click();
    const card = page.locator('article[data-automation-id="vizit-mock"]');
    await card.getByRole("button", { name: "Çalıştır", exact: true }).click();
    await card.getByRole("img", { name: "Son çalıştırma başarılı" }).waitFor(LONG);
    await reportsPanel(page).getByText("Raporlar ve çıktılar").waitFor();
    const report = reportsPanel(page).locator("[data-run-entry]").filter({ hasText: "4 hasta" });
    await report.waitFor(WAIT);
    await shot(page, "visit-report-listed");

    // ---- the key made at sign-up is backed up in the cloud ---------------------------------------
    // The backup runs in the background after sign-up and the card reads its state when shown: the
    // doctor looks again (another tab and back) until it says so.
    await menu(page).getByRole("button", { name: "Ayarlar", exact: true }).click();
    const backedUp = page.getByText(/^Anahtarınız buluta yedeklendi/);
    await expect
      .poll(async () => {
        await page.getByRole("tab", { name: "Tema" }).click();
        await page.getByRole("tab", { name: "Hesap" }).click();
        await page.getByText(/^(Anahtarınız buluta yedeklendi|Yedek yok)/).waitFor();
        return backedUp.isVisible();
      }, LONG)
      .toBe(true);
    await shot(page, "key-backed-up");

    // ---- the application closed and started again ----------------------------------------------
    run.engineBrowserArgs = [];
    const quit = run.stderr.length;
    await rig.restartHeadless();
    // Ctrl+C is the user's way to quit: no failure on the terminal, and no line that reads like
    // one.
    expect(run.lastEnd).toEqual({ code: 0, signal: null });
    expect(run.stderr.slice(quit, run.stderrAtEnd)).not.toMatch(/\[(WARN|ERROR)\]/);
    page = await rig.open("/");
    // The same doctor, signed in from the keychain: no sign-in form, no notice.
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor(LONG);
    expect(await page.getByRole("button", { name: "Giriş Yap" }).count()).toBe(0);
    await page.locator("header").getByText(DOCTOR.firstName, { exact: true }).waitFor();
    // Tracking is still on, waiting for the hospital login: the home card and the module say it in
    // the same words, and a watch that only waits offers nothing to stop.
    await page.getByText("HBYS bağlı değil", { exact: true }).waitFor(LONG);
    await shot(page, "restarted-home");
    await showModule(page);
    await moduleOf(page).getByText("HBYS bağlı değil — başlıktan giriş yapın").waitFor();
    expect(await moduleOf(page).getByRole("button", { name: "Takibi durdur" }).count()).toBe(0);
    await menu(page).getByRole("button", { name: "Vizitler", exact: true }).click();
    await reportsPanel(page).locator("[data-run-entry]").filter({ hasText: "4 hasta" }).waitFor(WAIT);
    await shot(page, "restarted-report-listed");
    // The hospital system started afresh too: a new login, and the consultations come back. This
    // time the engine's browser finds no display and cannot start.
    await hospitalLogin(page, false, false);
    await showModule(page);
    await demoRows(page).first().waitFor(LONG);
    await rulesOf(page).getByText("Uzun bekleyen konsültasyon").waitFor();
    await shot(page, "restarted-consultations");
  }, 600_000);
});
