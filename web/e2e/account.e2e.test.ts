// The account on the real native side and the stand-in cloud: sign-up with e-mail verification,
// sign-in and sign-out, the key step handing the user's key to the stand-in engine, key restore
// from the cloud backup, and the block when no keyring answers. (The start itself: start.e2e.)
import { describe, expect, it } from "vitest";
import { afterEngineReady, keysHandedOver, signInThroughForm } from "./appSteps";
import { SEED_USER, setUpRig } from "./rig";

const rig = setUpRig();

const NEW_USER = {
  firstName: "Deniz",
  lastName: "Kaya",
  email: "deniz.kaya@nuvak.test",
  phone: "+90 555 123 45 67",
  password: "Güçlü-Parola-2024",
};

/** The users the stand-in engine was given a master key for, in order (null: nobody). */
const keyHandovers = () => keysHandedOver(rig);

const lastUser = () => rig.invoke<string | null>("cloud_get_last_user");

describe("signup", () => {
  it("registers with invite, workplace and consent, verifies the e-mail from the link, and lands in the shell", async () => {
    const page = await rig.open("/");
    await afterEngineReady(rig, page);
    await page.getByRole("button", { name: "Hesap oluştur" }).click();
    await page.getByLabel("Ad", { exact: true }).fill(NEW_USER.firstName);
    await page.getByLabel("Soyad").fill(NEW_USER.lastName);
    await page.getByLabel("Email").fill(NEW_USER.email);
    await page.getByLabel("Telefon (örn. 0555 123 45 67)").fill(NEW_USER.phone);
    await page.getByRole("button", { name: "Kurum seçin" }).click();
    await page.getByRole("option", { name: "Ankara Eğitim ve Araştırma Hastanesi" }).click();
    await page.getByLabel("Birim", { exact: true }).fill("İÇ");
    await page.getByRole("button", { name: "İç Hastalıkları" }).click();
    await page.getByLabel("Parola (en az 10 karakter)").fill(NEW_USER.password);
    await page.getByTestId("strength").filter({ hasText: "çok güçlü" }).waitFor();
    await page.getByLabel("Parola tekrar").fill(NEW_USER.password);
    await page.getByLabel("Davet kodu (varsa)").fill("beta");
    expect(await page.getByLabel("Davet kodu (varsa)").inputValue()).toBe("BETA");

    // Consent without ticking is refused before anything is sent.
    await page.getByRole("button", { name: "Hesap Oluştur" }).click();
    await page.getByRole("alert").filter({ hasText: "KVKK aydınlatma metnini onaylayın." }).waitFor();
    await rig.screenshot(page, "register-form");
    await page.getByRole("button", { name: "KVKK aydınlatma metnini" }).click();
    await page.getByRole("dialog", { name: "KVKK Aydınlatma Metni" }).waitFor();
    await rig.screenshot(page, "kvkk-notice");
    await page.getByRole("button", { name: "Anladım" }).click();
    await page.getByLabel("KVKK onayı").check();
    await page.getByRole("button", { name: "Hesap Oluştur" }).click();

    await page.getByRole("heading", { name: "E-postanızı doğrulayın" }).waitFor();
    await rig.screenshot(page, "email-verify");
    const [register] = await rig.cloud.requestsOf("auth.register");
    expect(register.status).toBe(201);
    expect(register.body).toMatchObject({
      firstName: NEW_USER.firstName,
      lastName: NEW_USER.lastName,
      email: NEW_USER.email,
      phoneNumber: NEW_USER.phone,
      kvkkAccepted: true,
      inviteCode: "BETA",
      workplace: { orgId: "org-ankara", unitId: "unit-dahiliye" },
    });
    const userId = (await lastUser())!;
    // The new user's key is made, backed up in the cloud and handed to the engine.
    await expect.poll(keyHandovers, { timeout: 20_000 }).toContain(userId);
    await expect
      .poll(async () => (await rig.cloud.requestsOf("me.keyBackup.put")).map((r) => r.status), { timeout: 30_000 })
      .toEqual([204]);
    expect(await rig.invoke("crypto_probe_key_state", { userId })).toBe("Present");

    // A mistyped token is a failed verification; the session stays.
    rig.allowProblem("console", /status of 400/);
    await page.getByLabel("Doğrulama token'ı (manuel)").fill("ev_yanlis");
    await page.getByRole("button", { name: "Doğrula", exact: true }).click();
    await page
      .getByText("Doğrulama bağlantısı geçersiz. Token'ı kontrol edin veya aşağıdan yeniden gönderim talep edin.")
      .waitFor();
    await rig.screenshot(page, "email-verify-mistyped");

    // The link from the mail opens the application with the token in its address.
    const mail = (await rig.cloud.control("GET", "/__control/mail")).items as { to: string; token: string }[];
    const token = mail.find((m) => m.to === NEW_USER.email)!.token;
    expect(token.startsWith("ev_")).toBe(true);
    await page.goto(rig.native.pageUrl("/?token=" + token));
    await page.getByText("E-posta adresiniz doğrulandı. Yönlendiriliyorsunuz...").waitFor();
    expect(new URL(page.url()).searchParams.has("token")).toBe(false);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    expect((await rig.cloud.requestsOf("auth.verifyEmail")).map((r) => r.status)).toEqual([400, 200]);
    // Consent was given at registration: no notice now.
    expect(await page.getByRole("dialog").count()).toBe(0);
    await rig.screenshot(page, "shell-after-verify");
  });
});

describe("sign-in", () => {
  it("keeps the session over a reload, signs out, and signs in as a second user with that user's key", async () => {
    const page = await rig.open("/");
    await afterEngineReady(rig, page);
    await signInThroughForm(page, SEED_USER);
    const seedId = await expect.poll(lastUser).toBeTruthy().then(lastUser);
    // First sign-in of this user here: the personal-data notice, once.
    await page.getByRole("dialog", { name: "KVKK Aydınlatma Metni" }).waitFor();
    await page.getByRole("button", { name: "Anladım" }).click();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(keyHandovers, { timeout: 20_000 }).toEqual([null, seedId]);
    await rig.screenshot(page, "shell");

    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect((await rig.cloud.requestsOf("auth.login")).length).toBe(1);

    page.once("dialog", (d) => {
      expect(d.message()).toBe("Nuvak hesabınızdan çıkış yapmak istediğinize emin misiniz?");
      void d.accept();
    });
    await page.getByRole("button", { name: "Hesap menüsü" }).click();
    await page.getByRole("menuitem", { name: "Çıkış Yap" }).click();
    await page.getByText("Son giriş yapan hesaplar").waitFor();
    expect(await lastUser()).toBeNull();
    await expect.poll(() => keyHandovers().at(-1)).toBeNull();
    await rig.screenshot(page, "signed-out-known-accounts");

    const second = await rig.cloud.createUser({
      email: "ikinci@nuvak.test",
      password: "ikinci-parola-1",
      firstName: "Mehmet",
      lastName: "Demir",
      emailVerifiedAt: "2026-01-01T00:00:00.000Z",
    });
    // The remembered address fills the field and sends the focus to the password.
    await page.getByRole("button", { name: SEED_USER.email, exact: true }).click();
    expect(await page.getByLabel("Email").inputValue()).toBe(SEED_USER.email);
    await signInThroughForm(page, { email: second.email, password: "ikinci-parola-1" });
    const notice = page.getByRole("dialog", { name: "KVKK Aydınlatma Metni" });
    await notice.waitFor();
    await notice.getByRole("button", { name: "Kapat", exact: true }).click();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(() => keyHandovers().at(-1), { timeout: 20_000 }).toBe(second.id);
    expect(await page.evaluate((id) => localStorage.getItem("nuvak:kvkk-notice-ack:" + id), second.id)).toBe("2");
  });

  it("shows the cloud's refusal of a wrong password on the form", async () => {
    rig.allowProblem("console", /401/);
    const page = await rig.open("/");
    await afterEngineReady(rig, page);
    await signInThroughForm(page, { email: SEED_USER.email, password: "yanlis-parola" });
    await page.getByRole("alert").filter({ hasText: "Email veya parola hatalı." }).waitFor();
    await rig.screenshot(page, "sign-in-refused");
  });
});

describe("key step", () => {
  it("restores the key from the cloud backup on a new device: wrong password, then the right one", async () => {
    const password = "Yedek-Parola-2024";
    const { user, tokens } = await rig.signUp({ email: "yedek@nuvak.test", password });
    await rig.signInNative(user.id);
    const key = await rig.invoke<string>("crypto_get_master_key", { userId: user.id });
    const backup = await rig.invoke<{ blob: string; kdfParams: unknown }>("crypto_build_key_backup", {
      userId: user.id,
      password,
    });
    const put = await rig.cloud.api("PUT", "/me/key-backup", { ...backup, keyVersion: 1 }, tokens.accessToken);
    expect(put.status).toBe(204);
    await rig.cloud.control("POST", "/__control/users", {
      email: user.email,
      emailVerifiedAt: "2026-01-01T00:00:00.000Z",
    });

    // Another device: no key anywhere, the same cloud account.
    await rig.restartNative();
    await rig.signIn({ email: user.email, password });
    await rig.signInNative(user.id);
    expect(await rig.invoke("crypto_probe_key_state", { userId: user.id })).toBe("AllSourcesMissing");
    const page = await rig.open("/");
    await page.evaluate((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    const dialog = page.getByRole("dialog", { name: "Anahtarınızı geri yükleyin" });
    await dialog.waitFor();
    await rig.screenshot(page, "key-restore");

    await page.getByPlaceholder("Nuvak hesabı parolanız").fill("Yanlis-Parola-1");
    await page.keyboard.press("Enter");
    await page
      .getByText("Parola hatalı. Yedeğiniz yalnız doğru Nuvak hesabı parolanızla açılır.")
      .waitFor({ timeout: 30_000 });
    await rig.screenshot(page, "key-restore-wrong-password");
    expect(keyHandovers().filter((u) => u === user.id)).toEqual([]);

    await page.getByRole("button", { name: "Parolamı hatırlamıyorum" }).click();
    await page.getByRole("button", { name: "Yeni anahtar oluştur" }).waitFor();
    await rig.screenshot(page, "key-restore-give-up-confirm");
    await page.getByRole("button", { name: "Geri dön" }).click();

    await page.getByPlaceholder("Nuvak hesabı parolanız").fill(password);
    await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "Geri Yükle" }).click()]);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(keyHandovers, { timeout: 20_000 }).toContain(user.id);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await rig.invoke("crypto_get_master_key", { userId: user.id })).toBe(key);
  });

  /** The backup puts the cloud answered, by status. */
  const backupPuts = async () => (await rig.cloud.requestsOf("me.keyBackup.put")).map((r) => r.status);

  /** Another device signs in through the form and restores the key with `password`. */
  async function restoreOnSecondDevice(userId: string, email: string, password: string): Promise<void> {
    await rig.restartNative();
    const page = await rig.open("/");
    await page.evaluate((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), userId);
    await afterEngineReady(rig, page);
    await signInThroughForm(page, { email, password });
    await page.getByRole("dialog", { name: "Anahtarınızı geri yükleyin" }).waitFor({ timeout: 20_000 });
    await page.getByPlaceholder("Nuvak hesabı parolanız").fill(password);
    await Promise.all([page.waitForEvent("load"), page.getByRole("button", { name: "Geri Yükle" }).click()]);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(keyHandovers, { timeout: 20_000 }).toContain(userId);
  }

  it("backs up the key of an account made on the cloud at its first sign-in here; a second device restores it", async () => {
    const password = "Bulut-Parola-2024";
    const user = await rig.cloud.createUser({
      email: "bulut@nuvak.test",
      password,
      firstName: "Ayşe",
      lastName: "Yıldız",
      emailVerifiedAt: "2026-01-01T00:00:00.000Z",
    });
    const page = await rig.open("/");
    await page.evaluate((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    await afterEngineReady(rig, page);
    await signInThroughForm(page, { email: user.email, password });
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(backupPuts, { timeout: 20_000 }).toEqual([204]);
    const key = await rig.invoke<string>("crypto_get_master_key", { userId: user.id });

    await restoreOnSecondDevice(user.id, user.email, password);
    expect(await rig.invoke("crypto_get_master_key", { userId: user.id })).toBe(key);
  });

  it("after a forced password change at the first sign-in here, the backup opens with the new password", async () => {
    const temporary = "Gecici-Parola-2024";
    const chosen = "Kalici-Parola-2025";
    const user = await rig.cloud.createUser({
      email: "gecici@nuvak.test",
      password: temporary,
      mustChangePassword: true,
      emailVerifiedAt: "2026-01-01T00:00:00.000Z",
    });
    const page = await rig.open("/");
    await page.evaluate((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    await afterEngineReady(rig, page);
    await signInThroughForm(page, { email: user.email, password: temporary });
    await page.getByLabel("Geçici parola (size iletilen)").fill(temporary);
    await page.getByLabel("Yeni parola (en az 10 karakter)").fill(chosen);
    await page.getByLabel("Yeni parola (tekrar)").fill(chosen);
    await page.getByRole("button", { name: "Parolayı Belirle" }).click();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(backupPuts, { timeout: 20_000 }).toContain(204);
    const key = await rig.invoke<string>("crypto_get_master_key", { userId: user.id });

    await restoreOnSecondDevice(user.id, user.email, chosen);
    expect(await rig.invoke("crypto_get_master_key", { userId: user.id })).toBe(key);
  });

  it("with no Secret Service and Beni hatırla on, the sign-in says so in Turkish and keeps no session", async () => {
    rig.allowProblem("console", /\[crypto\] master key bootstrap failed/);
    rig.allowProblem("console", /cloud_save_tokens/);
    await rig.restartNative({ keyring: false });
    const page = await rig.open("/");
    // The form is filled once the first key step has failed (the engine was ready by then).
    const log = () => (rig.exists("state/nuvak/logs/nuvak.log") ? rig.readText("state/nuvak/logs/nuvak.log") : "");
    await expect.poll(log, { timeout: 20_000 }).toContain("[crypto] master key bootstrap failed");
    await signInThroughForm(page, SEED_USER);
    const alert = page.getByRole("alert").filter({ hasText: "Sistem anahtar deposuna erişilemiyor" });
    await alert.waitFor({ timeout: 20_000 });
    expect(await alert.textContent()).toBe(
      "Sistem anahtar deposuna erişilemiyor. Oturumunuz bu cihazda saklanamadı; anahtar deposunu açıp tekrar deneyin.",
    );
    expect(await page.getByText(/secure storage|user=None/).count()).toBe(0);
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
    expect(await lastUser()).toBeNull();
    await rig.screenshot(page, "keyring-unavailable-remember");
  });

  it("stops with the keyring block when no Secret Service answers, and makes no key", async () => {
    rig.allowProblem("console", /\[crypto\] master key bootstrap failed/);
    await rig.restartNative({ keyring: false });
    const page = await rig.open("/");
    // Without a keyring even the key of nobody cannot be read: the first key step fails.
    const log = () => (rig.exists("state/nuvak/logs/nuvak.log") ? rig.readText("state/nuvak/logs/nuvak.log") : "");
    await expect.poll(log, { timeout: 20_000 }).toContain("[crypto] master key bootstrap failed");
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
    await signInThroughForm(page, SEED_USER, { remember: false });
    const block = page.getByRole("dialog", { name: "Sistem anahtar deposuna erişilemiyor" });
    await block.waitFor({ timeout: 20_000 });
    await rig.screenshot(page, "keyring-unavailable");
    await page.getByRole("button", { name: "Tekrar Dene" }).click();
    await block.waitFor();
    // The start-up notices wait while the block is up.
    expect(await page.getByRole("dialog").count()).toBe(1);
    expect(keyHandovers()).toEqual([]);
    expect(await rig.cloud.requestsOf("me.keyBackup.status").then((r) => r.length)).toBeLessThanOrEqual(1);
  });
});
