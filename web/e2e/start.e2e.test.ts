// The main window's start on the real native side and the stand-in cloud: the gate that draws one
// screen once the start has decided, the first frame before any script, and the start-up dialogs.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { afterEngineReady, keysHandedOver } from "./appSteps";
import { SEED_USER, setUpRig } from "./rig";

const rig = setUpRig();

/** The users the stand-in engine was given a master key for, in order (null: nobody). */
const keyHandovers = () => keysHandedOver(rig);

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
    await afterEngineReady(rig, page);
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
    await afterEngineReady(rig, page);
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
    await afterEngineReady(rig, page);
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
