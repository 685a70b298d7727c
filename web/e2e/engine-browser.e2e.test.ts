// The engine's own browser for the HBYS login on the real native side, as two doctors sharing one
// device meet it: it offers to save no password, its login window closes once the login has been
// confirmed, and after "Hesap Değiştir" nothing of the previous doctor is left in it: not the
// page of a login made but never confirmed, not its hospital session, not a typed form.
import { describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { WAIT, chooseSwitchAccount, signInThroughForm } from "./appSteps";
import { engineBrowserPage, engineBrowserPages } from "./engineBrowser";
import { FakeHbys } from "./hospital";
import { setUpRig } from "./rig";

const rig = setUpRig();
const hbys = FakeHbys.perTest(rig);

const PANEL = "auth-panel-manual-session";
const HOSPITAL = { username: "dr.deniz", password: "deniz-2026", doctor: "Dr. Deniz Aksoy" };
const DOCTOR_B = { email: "ikinci@nuvak.test", password: "ikinci-parola-2026", firstName: "Ece", lastName: "Tan" };

const headerButton = (page: Page) =>
  page.locator("header").getByRole("button", { name: /^(HBYS|Yetkilendir|Bağlanılıyor\.\.\.|Giriş başarısız)$/ });
const enginePages = () => engineBrowserPages(rig.native.home);

interface Login {
  panel: Page;
  browser: Browser;
  hospital: Page;
}

/** "Yetkilendir" → "Tarayıcıyı Aç": the companion window, and the login page the engine's browser
 *  opened for it, as the doctor sees it there. */
async function startLogin(page: Page): Promise<Login> {
  await headerButton(page).click();
  const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
  const open = dialog.getByRole("button", { name: "Tarayıcıyı Aç" });
  await expect.poll(() => open.isEnabled(), WAIT).toBe(true);
  const panelTab = rig.window(PANEL);
  await open.click();
  const panel = await panelTab;
  await panel.getByText("Tarayıcıda giriş yapın, sonra Yetkilendir'e basın.").waitFor(WAIT);
  const { browser, page: hospital } = await engineBrowserPage(rig.native.home, hbys.url + "login?ticket=");
  await hospital.getByRole("heading", { name: "HBYS Giriş" }).waitFor();
  return { panel, browser, hospital };
}

/** The doctor logs in on the hospital's page and picks the doctor. */
async function logInAtHospital(hospital: Page): Promise<void> {
  await hospital.getByLabel("Kullanıcı adı").fill(HOSPITAL.username);
  await hospital.getByLabel("Şifre").fill(HOSPITAL.password);
  await hospital.getByRole("button", { name: "Giriş" }).click();
  await hospital.getByRole("heading", { name: "Doktor seçimi" }).waitFor();
  await Promise.all([hospital.waitForURL(hbys.url), hospital.getByRole("button", { name: HOSPITAL.doctor }).click()]);
  await hospital.getByText("Hoş geldiniz, " + HOSPITAL.doctor).waitFor();
}

/** What the engine's browser would keep of what is typed in it, by its own settings page. */
async function keepsTyped(browser: Browser): Promise<{ passwords: boolean; forms: boolean }> {
  const settings = await browser.contexts()[0].newPage();
  await settings.goto("chrome://prefs-internals");
  type Pref = { value: unknown };
  const prefs = JSON.parse(await settings.locator("body").innerText()) as {
    credentials_enable_service: Pref;
    autofill: { profile_enabled: Pref };
  };
  await settings.close();
  return {
    passwords: prefs.credentials_enable_service.value === true,
    forms: prefs.autofill.profile_enabled.value === true,
  };
}

describe("the engine's login browser", () => {
  it("saves no password, closes once the login is confirmed, and keeps nothing of a doctor after the change", async () => {
    const { user: a } = await rig.signIn();
    const b = await rig.cloud.createUser({ ...DOCTOR_B });
    const page = await rig.open("/", {
      before: async (p) => {
        await p.addInitScript(
          (ids) => ids.forEach((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2")),
          [a.id, b.id],
        );
      },
    });
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();

    // 1. Doctor A logs in by hand and confirms: no offer to keep the password, and the window,
    // with the hospital's page behind the login, is gone once confirmed.
    const first = await startLogin(page);
    expect(await keepsTyped(first.browser)).toEqual({ passwords: false, forms: false });
    await logInAtHospital(first.hospital);
    await rig.screenshot(first.hospital, "a-logged-in-at-hospital");
    const confirmed = first.panel.waitForEvent("close");
    await first.panel.getByRole("button", { name: "Yetkilendir" }).click();
    await confirmed;
    await expect.poll(() => headerButton(page).textContent(), WAIT).toBe("HBYS");
    await expect.poll(enginePages, WAIT).toEqual([]);
    await first.browser.close();

    // 2. A disconnects, logs in again in the browser but leaves without "Yetkilendir".
    await headerButton(page).click();
    const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
    await dialog.getByRole("button", { name: "Bağlantıyı Kes" }).click();
    await dialog.getByRole("button", { name: "Tarayıcıyı Aç" }).waitFor();
    await dialog.getByRole("button", { name: "Kapat" }).click();
    await expect.poll(() => headerButton(page).textContent(), WAIT).toBe("Yetkilendir");
    const second = await startLogin(page);
    await logInAtHospital(second.hospital);
    await second.browser.close();
    expect(await enginePages()).toEqual([hbys.url]);

    // 3. "Hesap Değiştir", doctor B: A's page, and the browser with its profile, are gone.
    await chooseSwitchAccount(page);
    await expect.poll(enginePages, WAIT).toEqual([]);
    // A's companion window is A's; it is let go of here.
    await second.panel.close();
    await signInThroughForm(page, DOCTOR_B);
    await page.getByRole("button", { name: "Hesap menüsü" }).waitFor(WAIT);
    await expect.poll(() => headerButton(page).textContent(), WAIT).toBe("Yetkilendir");

    // 4. B's login page is empty, and the hospital does not know this browser.
    const third = await startLogin(page);
    expect(await third.hospital.getByLabel("Kullanıcı adı").inputValue()).toBe("");
    expect(await third.hospital.getByLabel("Şifre").inputValue()).toBe("");
    await rig.screenshot(third.hospital, "b-login-page");
    const desk = await third.browser.contexts()[0].newPage();
    await desk.goto(hbys.url);
    await desk.getByRole("heading", { name: "HBYS Giriş" }).waitFor();
    expect(desk.url()).toBe(hbys.url + "login");
    await desk.close();
    await third.browser.close();
    const cancelled = third.panel.waitForEvent("close");
    await third.panel.getByRole("button", { name: "İptal" }).click();
    await cancelled;
    await expect.poll(enginePages, WAIT).toEqual([]);
  });
});
