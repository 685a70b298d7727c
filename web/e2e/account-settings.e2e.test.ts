// Ayarlar › Hesap on the real native side and the stand-in cloud: profile, workplace, password
// change with its effect on other sessions, e-mail verification resend, key backup and signing out.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { WAIT, goTo, keysHandedOver, openHome } from "./appSteps";
import { SEED_USER, setUpRig } from "./rig";

const rig = setUpRig();

const keyHandovers = () => keysHandedOver(rig);

async function accountTab(
  credentials: { email: string; password: string } = SEED_USER,
): Promise<{ page: Page; userId: string }> {
  const { user } = await rig.signIn(credentials);
  const page = await openHome(rig, user.id);
  await goTo(page, "Ayarlar");
  await page.getByRole("tab", { name: "Hesap", selected: true }).waitFor();
  return { page, userId: user.id };
}

/** The tab's own reads have ended (wallet, ledger sync, key backup status): a sign-out now
 *  races none of them. */
async function settled(page: Page): Promise<void> {
  await page.getByRole("main").getByText("0,00 ₺", { exact: true }).waitFor();
  await page.getByText("Yedek yok — cihaz değişiminde verinizi kaybetme riski.").waitFor();
  await expect.poll(async () => (await rig.cloud.requestsOf("me.wallet.ledger")).map((r) => r.status)).toContain(200);
}

const otherSession = async (credentials = SEED_USER) =>
  (await rig.cloud.api("POST", "/auth/login", credentials)).body.tokens.accessToken as string;

const opsInOrder = async () =>
  ((await rig.cloud.control("GET", "/__control/requests")).items as { op: string }[]).map((r) => r.op);

describe("account settings", () => {
  it("shows the profile and saves a new workplace", async () => {
    const { page } = await accountTab();
    for (const text of ["PROFİL", "KURUM VE BİRİM", "GÜVENLİK", "BAKİYE & KULLANIM"])
      await page.getByRole("heading", { name: text }).waitFor();
    await page.getByText("Ayşe Yılmaz", { exact: true }).waitFor();
    await page.getByText(SEED_USER.email, { exact: true }).waitFor();
    await page.getByText("Ankara Eğitim ve Araştırma Hastanesi · Hematoloji").waitFor();
    await page.getByText("Rotasyonla değişirse buradan güncelleyebilirsiniz.").waitFor();
    await page.getByText("E-posta adresiniz doğrulandı.").waitFor();
    await page.getByText("✓ Doğrulandı").waitFor();
    await rig.screenshot(page, "account");

    await page.getByRole("button", { name: "Düzenle" }).click();
    await page.getByRole("button", { name: "Ankara Eğitim ve Araştırma Hastanesi" }).click();
    await page.getByRole("button", { name: "İzmir Şehir Hastanesi" }).click();
    await page.getByRole("button", { name: "Kardiyoloji" }).click();
    await rig.screenshot(page, "workplace-editor");
    await rig.cloud.control("DELETE", "/__control/requests");
    await page.getByRole("button", { name: "Kaydet" }).click();
    await page.getByText("Kaydedildi ✓").waitFor();
    await page.getByText("İzmir Şehir Hastanesi · Kardiyoloji").waitFor();
    const ops = await opsInOrder();
    expect(ops.indexOf("me.patch")).toBeGreaterThanOrEqual(0);
    expect(ops.indexOf("catalog.builtins")).toBeGreaterThan(ops.indexOf("me.patch"));
    expect((await rig.cloud.requestsOf("me.patch")).map((r) => r.body)).toEqual([
      { workplace: { orgId: "org-izmir", unitId: "unit-kardiyoloji" } },
    ]);
    await rig.screenshot(page, "workplace-saved");
  });

  it("changes the password: other sessions end, this page keeps working, the backup is rebuilt", async () => {
    const { page, userId } = await accountTab();
    await expect.poll(keyHandovers, { timeout: 20_000 }).toContain(userId);
    const elsewhere = await otherSession();
    await page.getByRole("button", { name: "Değiştir", exact: true }).click();
    await page.getByLabel("Mevcut parola").fill("yanlis-parola");
    await page.getByLabel("Yeni parola (en az 8 karakter)").fill("yeni-parola-9");
    await page.getByLabel("Yeni parola (tekrar)").fill("yeni-parola-9");
    await page.getByRole("button", { name: "Parolayı Değiştir" }).click();
    await page.getByText("Email veya parola hatalı.").waitFor();
    // The browser reports the refused request on its console.
    rig.allowProblem("console", /status of 400/);
    await rig.screenshot(page, "password-refused");

    await page.getByLabel("Mevcut parola").fill(SEED_USER.password);
    await rig.cloud.control("DELETE", "/__control/requests");
    await page.getByRole("button", { name: "Parolayı Değiştir" }).click();
    const success = "✓ Parolanız güncellendi. Diğer cihazlardaki oturumlarınız sonlandırıldı, bu cihazda açık kalır.";
    await page.getByText(success).waitFor();
    await rig.screenshot(page, "password-changed");
    await page.getByText(success).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Değiştir", exact: true }).waitFor();
    await expect.poll(async () => (await rig.cloud.requestsOf("me.keyBackup.put")).map((r) => r.status)).toEqual([204]);
    const ops = await opsInOrder();
    expect(ops.indexOf("me.keyBackup.put")).toBeGreaterThan(ops.indexOf("me.passwordChange"));

    const refused = await rig.cloud.api("GET", "/me", undefined, elsewhere);
    expect(refused).toMatchObject({ status: 401, body: { code: "TOKEN_INVALID" } });
    await page.getByRole("button", { name: "Bakiyeyi yenile" }).click();
    await expect.poll(async () => (await rig.cloud.requestsOf("me.wallet")).map((r) => r.status)).toContain(200);
    expect((await rig.cloud.requestsOf("me.wallet")).every((r) => r.status === 200)).toBe(true);
  });

  it("resends the verification mail once and counts down", async () => {
    await rig.cloud.createUser({
      email: "dogrulanmamis@nuvak.test",
      password: "parola-dogrula-1",
      firstName: "Mert",
      lastName: "Aydın",
    });
    const { page } = await accountTab({ email: "dogrulanmamis@nuvak.test", password: "parola-dogrula-1" });
    await page.getByText("E-posta adresinizi henüz doğrulamadınız.").waitFor();
    await page.getByRole("button", { name: "Yeniden gönder" }).click();
    await page.getByText("Doğrulama maili gönderildi. Kutunu kontrol et.").waitFor();
    await page.getByRole("button", { name: "Tekrar (30)" }).waitFor();
    await page.getByRole("button", { name: "Tekrar (29)" }).waitFor();
    expect(await page.getByRole("button", { name: /^Tekrar/ }).isDisabled()).toBe(true);
    const mail = (await rig.cloud.control("GET", "/__control/mail")).items;
    expect(mail.filter((m: any) => m.to === "dogrulanmamis@nuvak.test")).toHaveLength(1);
    await rig.screenshot(page, "resend");
  });

  it("backs the key up and warns once the backup was read elsewhere", async () => {
    const { page, userId } = await accountTab();
    await expect.poll(keyHandovers, { timeout: 20_000 }).toContain(userId);
    await page.getByRole("button", { name: "Yedeği yenile" }).click();
    await page.getByText("Parolanız ne uygulamada ne sunucuda saklanır", { exact: false }).waitFor();
    await page.getByLabel("Cloud parolanız").fill(SEED_USER.password);
    await rig.screenshot(page, "backup-row");
    await page.getByRole("button", { name: "Yedekle" }).click();
    await page.getByText("Yedek güncellendi ✓").waitFor();
    const today = await page.evaluate(() => new Date().toLocaleDateString("tr-TR"));
    await page.getByText(`Anahtarınız buluta yedeklendi (son: ${today}).`).waitFor();
    expect((await rig.cloud.requestsOf("me.keyBackup.put")).map((r) => r.status)).toContain(204);

    const reader = await otherSession();
    expect((await rig.cloud.api("GET", "/me/key-backup", undefined, reader)).status).toBe(200);
    await page.getByRole("tab", { name: "Tema" }).click();
    await page.getByRole("tab", { name: "Hesap" }).click();
    await page
      .getByText(/^Yedeğiniz en son .+ tarihinde okundu \(geri yükleme\)\. Bu siz değilseniz parolanızı değiştirin\.$/)
      .waitFor();
    await rig.screenshot(page, "backup-read-warning");
  });

  it("signs out only when confirmed; switching accounts signs out at once", async () => {
    let { page } = await accountTab();
    await settled(page);
    const sessions = async () => (await rig.cloud.control("GET", "/__control/state")).sessions as number;
    page.once("dialog", (d) => {
      expect(d.message()).toBe("Nuvak hesabınızdan çıkış yapmak istediğinize emin misiniz?");
      void d.dismiss();
    });
    await page.getByRole("button", { name: "⏻ Çıkış Yap" }).click();
    await page.getByRole("button", { name: "⏻ Çıkış Yap" }).waitFor();
    expect(await rig.cloud.requestsOf("auth.logout")).toEqual([]);

    const before = await sessions();
    page.once("dialog", (d) => void d.accept());
    await page.getByRole("button", { name: "⏻ Çıkış Yap" }).click();
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
    expect((await rig.cloud.requestsOf("auth.logout")).map((r) => r.status)).toEqual([204]);
    expect(await sessions()).toBe(before - 1);
    await page.close();

    await rig.cloud.control("DELETE", "/__control/requests");
    ({ page } = await accountTab());
    await settled(page);
    let asked = false;
    page.on("dialog", (d) => {
      asked = true;
      void d.dismiss();
    });
    await page.getByRole("button", { name: "⇄ Hesap Değiştir" }).click();
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
    expect(asked).toBe(false);
    expect((await rig.cloud.requestsOf("auth.logout")).length).toBe(1);
    await rig.screenshot(page, "signed-out");
  });
});

type KeyBackup = { blob: string; kdfParams: unknown };
type Put = { status: number; body: KeyBackup };
const puts = async () => (await rig.cloud.requestsOf("me.keyBackup.put")) as unknown as Put[];
const NEW_PASSWORD = "yeni-parola-9";

/** "Parolayı Değiştir" in the account tab, from the seeded user's password to `NEW_PASSWORD`. */
async function changePassword(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Değiştir", exact: true }).click();
  await page.getByLabel("Mevcut parola").fill(SEED_USER.password);
  await page.getByLabel("Yeni parola (en az 8 karakter)").fill(NEW_PASSWORD);
  await page.getByLabel("Yeni parola (tekrar)").fill(NEW_PASSWORD);
  await page.getByRole("button", { name: "Parolayı Değiştir" }).click();
  await page.getByText(/^✓ Parolanız güncellendi\./).waitFor(WAIT);
}

describe("the key backup after a password change", () => {
  it("an upload the cloud refused is tried again while the program runs, and the kept one goes once the cloud holds it", async () => {
    rig.allowProblem("console", /status of 503/);
    const { page, userId } = await accountTab();
    await expect.poll(keyHandovers, WAIT).toContain(userId);
    await settled(page);
    await rig.cloud.control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 1, status: 503 });
    await changePassword(page);

    // Nobody signs in again, nothing restarts: the program sends it again by itself.
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toEqual([503, 204]);
    const [refused, sent] = await puts();
    expect(sent.body).toEqual(refused.body);
    expect(await rig.invoke("crypto_pending_key_backup", { userId })).toBeNull();
    await page.reload();
    await goTo(page, "Ayarlar");
    await page.getByText(/^Anahtarınız buluta yedeklendi/).waitFor(WAIT);
    await rig.screenshot(page, "backup-after-refused-upload");
  });

  it("the kept backup, sealed under the new password, replaces the cloud's under the old one at the next start and only then goes", async () => {
    rig.allowProblem("console", /status of 503/);
    const { page, userId } = await accountTab();
    await expect.poll(keyHandovers, WAIT).toContain(userId);
    await settled(page);
    const key = await rig.invoke<string>("crypto_get_master_key", { userId });
    // The cloud's backup, sealed under the password of now.
    const old = await rig.invoke<KeyBackup>("crypto_build_key_backup", { userId, password: SEED_USER.password });
    expect((await rig.cloud.api("PUT", "/me/key-backup", { ...old, keyVersion: 1 }, await otherSession())).status).toBe(
      204,
    );
    await rig.invoke("crypto_forget_pending_key_backup", { userId, blob: old.blob });

    // The change's upload is refused for as long as this start runs.
    await rig.cloud.control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 1000, status: 503 });
    await changePassword(page);
    await expect.poll(async () => (await puts()).map((p) => p.status), WAIT).toContain(503);
    const kept = await rig.invoke<KeyBackup | null>("crypto_pending_key_backup", { userId });
    expect(kept).not.toBeNull();
    expect(kept!.blob).not.toBe(old.blob);

    // The next start has no password, but the backup it keeps is the one the cloud must hold.
    await rig.restartHeadless();
    await rig.cloud.control("DELETE", "/__control/fault");
    const again = await openHome(rig, userId);
    await expect
      .poll(async () => (await puts()).filter((p) => p.status === 204).at(-1)?.body.blob, WAIT)
      .toBe(kept!.blob);
    await expect.poll(() => rig.invoke("crypto_pending_key_backup", { userId }), WAIT).toBeNull();
    await goTo(again, "Ayarlar");
    await again.getByText(/^Anahtarınız buluta yedeklendi/).waitFor(WAIT);
    await rig.screenshot(again, "backup-replaced-at-start");

    // On another device the cloud's backup opens with the new password.
    const held = (await puts()).filter((p) => p.status === 204).at(-1)!;
    await rig.restartNative();
    await rig.signInNative(userId);
    await rig.invoke("crypto_restore_key_backup", { userId, password: NEW_PASSWORD, ...held.body });
    expect(await rig.invoke("crypto_get_master_key", { userId })).toBe(key);
  });
});
