// The main window's start on the real native side and the stand-in cloud: the gate, sign-up with
// e-mail verification, sign-in and sign-out, the key step handing the user's key to the stand-in
// engine, key restore from the cloud backup, and the block when no keyring answers.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { keysHandedOver, signInThroughForm } from "./appSteps";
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

/**
 * The engine's first readiness starts the cloud session again, which rebuilds the sign-in screen:
 * forms are filled only after it, once the key step for nobody has handed its key over.
 */
async function afterEngineReady(page: Page): Promise<void> {
  await expect.poll(keyHandovers, { timeout: 20_000 }).toContain(null);
  await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
}

/** Records every view the window draws, in order: "loading", "sign-in" or "shell". */
async function recordViews(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const views: string[] = [];
    (globalThis as unknown as { __views: string[] }).__views = views;
    new MutationObserver(() => {
      const buttons = [...document.querySelectorAll("button")].map((b) => b.textContent);
      // The window's loading view stands alone; a panel of the shell may say the same while it loads.
      const view = buttons.includes("Giriş Yap")
        ? "sign-in"
        : document.getElementById("root")?.textContent === "Yükleniyor..."
          ? "loading"
          : document.querySelector("h1")?.textContent === "Anasayfa"
            ? "shell"
            : null;
      if (view && views.at(-1) !== view) views.push(view);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
}

const views = (page: Page) => page.evaluate(() => (globalThis as unknown as { __views: string[] }).__views);

describe("start gate", () => {
  it("draws loading until the start has decided, then one screen: no sign-in form that goes away", async () => {
    const page = await rig.open("/", { before: recordViews });
    await afterEngineReady(page);
    expect(await views(page)).toEqual(["loading", "sign-in"]);
    await page.close();

    const { user } = await rig.signIn();
    const again = await rig.open("/", {
      before: async (p) => {
        await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
        await recordViews(p);
      },
    });
    await again.getByRole("heading", { name: "Anasayfa" }).waitFor();
    expect(await views(again)).toEqual(["loading", "shell"]);
  });

  it("draws the first frame before any of the app's script has run, in the stored theme, and keeps it", async () => {
    let firstFrame: { theme: string | null; text: string; background: string } | undefined;
    const page = await rig.open("/", {
      before: async (p) => {
        await p.addInitScript(() => localStorage.setItem("nuvak:theme", "dark"));
        await recordViews(p);
        // The app's module script is held until the page has been looked at without it.
        await p.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
          await p.getByText("Yükleniyor...", { exact: true }).waitFor();
          firstFrame = await p.evaluate(() => ({
            theme: document.documentElement.getAttribute("data-theme"),
            text: document.getElementById("root")?.textContent ?? "",
            background: getComputedStyle(document.body).backgroundColor,
          }));
          await rig.screenshot(p, "first-frame-dark");
          await route.continue();
        });
      },
    });
    // The dark theme's page colour, not the default's.
    expect(firstFrame).toEqual({ theme: "dark", text: "Yükleniyor...", background: "rgb(15, 23, 42)" });
    await afterEngineReady(page);
    expect(await views(page)).toEqual(["loading", "sign-in"]);
  });

  it("asks the native side whether a session is saved while the app's script is still on its way", async () => {
    const answered: string[] = [];
    let heldUntil!: (answered: string[]) => void;
    const whileHeld = new Promise<string[]>((resolve) => (heldUntil = resolve));
    const page = await rig.open("/", {
      before: async (p) => {
        await recordViews(p);
        p.on("websocket", (ws) => {
          const sent = new Map<number, string>();
          ws.on("framesent", (f) => {
            const m = JSON.parse(String(f.payload));
            if (typeof m.cmd === "string") sent.set(m.id, m.cmd);
          });
          ws.on("framereceived", (f) => {
            const cmd = sent.get(JSON.parse(String(f.payload)).id);
            if (cmd) answered.push(cmd);
          });
        });
        // The app's own script is held until the start's questions have been answered, or not.
        await p.route(/\/assets\/main-[^/]*\.js$/, async (route) => {
          await expect
            .poll(() => answered.length, { timeout: 10_000 })
            .toBe(2)
            .catch(() => {});
          heldUntil([...answered].sort());
          await route.continue();
        });
      },
    });
    expect(await whileHeld).toEqual(["cloud_get_api_url", "cloud_get_last_user"]);
    await afterEngineReady(page);
    expect(await views(page)).toEqual(["loading", "sign-in"]);
  });

  it("shows the loading view while the stored session is checked, then the shell with Anasayfa", async () => {
    const { user } = await rig.signIn();
    // The first profile read never answers: the view stays on loading until the request's time-out.
    await rig.cloud.control("POST", "/__control/fault", { op: "me.get", times: 1, hang: true });
    const page = await rig.open("/", { before: (p) => p.clock.install() });
    await page.getByText("Yükleniyor...", { exact: true }).waitFor();
    // The page arrives showing loading: the time-out runs from the profile read, once it is out.
    await expect
      .poll(async () => ((await rig.cloud.control("GET", "/__control/requests?op=me.get")).items as unknown[]).length, {
        timeout: 20_000,
      })
      .toBeGreaterThan(0);
    await rig.screenshot(page, "loading");
    await page.clock.runFor(30_000);
    // Offline on the cached profile: the shell with its home page.
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(keyHandovers).toContain(user.id);
  });

  it("without a session shows the sign-in screen and hands the engine the key of nobody", async () => {
    const page = await rig.open("/");
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
    await page.getByText("Hekim için yerel masaüstü uygulaması").waitFor();
    await expect.poll(keyHandovers).toEqual([null]);
    // Registration and password reset views, for the eye.
    await rig.screenshot(page, "sign-in");
    await page.getByRole("button", { name: "Parolamı unuttum" }).click();
    await page.getByText("Beta dönemindeyiz").waitFor();
    await rig.screenshot(page, "password-reset");
    await page.getByRole("button", { name: "Giriş sayfasına dön" }).click();
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
  });

  it("a new user gets the sign-in form before the app's script has run, types into it, and signs in once the app took it over", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const page = await rig.open("/", {
      before: async (p) => {
        await recordViews(p);
        await p.route(/\/assets\/main-[^/]*\.js$/, async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    const signIn = page.getByRole("button", { name: "Giriş Yap" });
    await signIn.waitFor();
    // No React yet: its root is not on #root.
    expect(
      await page.evaluate(() => Object.keys(document.getElementById("root")!).some((k) => k.startsWith("__react"))),
    ).toBe(false);
    await rig.screenshot(page, "form-before-app");
    // The doctor types at once; the nodes are marked to see that the app keeps them (and that the
    // page was never left).
    await page.getByLabel("Email").pressSequentially(SEED_USER.email);
    await page.getByLabel("Parola").pressSequentially(SEED_USER.password);
    await page.evaluate(() => {
      const w = window as unknown as { __typedInto: Element[] };
      w.__typedInto = [...document.querySelectorAll("#root input")];
    });
    // Without the app the button stays off as drawn, and Enter submits nothing.
    expect(await signIn.isDisabled()).toBe(true);
    await page.getByLabel("Parola").press("Enter");
    await rig.screenshot(page, "typed-before-app");

    release();
    await expect.poll(() => signIn.isEnabled()).toBe(true);
    expect(
      await page.evaluate(() => {
        const inputs = [...document.querySelectorAll<HTMLInputElement>("#root input")];
        const w = window as unknown as { __typedInto: Element[] };
        return {
          same: inputs.length === 2 && inputs.every((el, i) => el === w.__typedInto[i]),
          values: inputs.map((el) => el.value),
          focused: document.activeElement === inputs[1],
        };
      }),
    ).toEqual({ same: true, values: [SEED_USER.email, SEED_USER.password], focused: true });
    await rig.screenshot(page, "taken-over");

    await signIn.click();
    await page.getByRole("dialog", { name: "KVKK Aydınlatma Metni" }).waitFor();
    await page.getByRole("button", { name: "Anladım" }).click();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    // One sign-in form, from just after the first frame until the sign-in (the shell's own part
    // may show loading while it arrives).
    const seen = await views(page);
    expect(seen.slice(0, 2)).toEqual(["loading", "sign-in"]);
    expect(seen.filter((v) => v === "sign-in")).toHaveLength(1);
    expect(seen.at(-1)).toBe("shell");
  });

  it("with a saved session never shows the sign-in form, even before the app's script has run", async () => {
    const { user } = await rig.signIn();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const page = await rig.open("/", {
      before: async (p) => {
        await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
        await recordViews(p);
        await p.route(/\/assets\/main-[^/]*\.js$/, async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    // The entry has had its answers: it dropped the form it would have shown.
    await page.waitForFunction(() => document.getElementById("sign-in-frame") === null);
    expect(await page.locator("#root").textContent()).toBe("Yükleniyor...");
    await rig.screenshot(page, "saved-session-before-app");
    release();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await rig.screenshot(page, "saved-session-shell");
    expect(await views(page)).toEqual(["loading", "shell"]);
  });
});

describe("start-up dialogs", () => {
  it("warns when the executable runs from a translocated folder, copies the command, and stays away after a reload", async () => {
    const folder = mkdtempSync(join(tmpdir(), "nuvak-e2e-transloc-"));
    try {
      const copy = join(folder, "AppTranslocation", "nuvak-headless");
      mkdirSync(join(folder, "AppTranslocation"));
      copyFileSync(inject("rig").headless, copy);
      await rig.restartNative({ headless: copy });
      const { user } = await rig.signIn();
      await rig.context.grantPermissions(["clipboard-read", "clipboard-write"]);
      const page = await rig.open("/");
      const warning = page.getByRole("dialog", { name: "⚠ Uygulama Applications klasörüne taşınmalı" });
      await warning.waitFor();
      await warning
        .getByText('Daha fazla bilgi için Yardım sayfasındaki "macOS kurulum sorunları" bölümüne bakabilirsiniz.')
        .waitFor();
      await page.getByRole("button", { name: "Kopyala" }).click();
      await page.getByRole("button", { name: "✓ Kopyalandı" }).waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
        "xattr -dr com.apple.quarantine /Applications/Nuvak.app",
      );
      await rig.screenshot(page, "translocation-warning");
      await page.getByRole("button", { name: "Anladım, kapat" }).click();
      // Next in line: the personal-data notice of this user.
      await page.getByRole("dialog", { name: "KVKK Aydınlatma Metni" }).waitFor();
      await page.getByRole("button", { name: "Anladım" }).click();
      expect(await page.evaluate((id) => localStorage.getItem("nuvak:kvkk-notice-ack:" + id), user.id)).toBe("2");

      await page.reload();
      await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
      expect(await page.evaluate(() => sessionStorage.getItem("nuvak:apptranslocation-dismissed-session"))).toBe("1");
      expect(await page.getByRole("dialog").count()).toBe(0);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("signup", () => {
  it("registers with invite, workplace and consent, verifies the e-mail from the link, and lands in the shell", async () => {
    const page = await rig.open("/");
    await afterEngineReady(page);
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
    await afterEngineReady(page);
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
    await afterEngineReady(page);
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
    await afterEngineReady(page);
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
    await afterEngineReady(page);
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
    await afterEngineReady(page);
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
