// Steps on the application's window that tests of several screens take: the main menu, the
// sign-in form and the account menu, the browser storage a window starts with, the consultation
// module's parts, and the master keys the engine was handed.
import { expect } from "vitest";
import type { Page } from "playwright-core";
import type { Rig } from "./rig";

/** How long a condition may take to come: generous, for a machine busy with other work. */
export const WAIT = { timeout: 20_000 };

/** A side-menu item by its label. An item may also name its dot, which it may or may not show at
 *  the click: a monitoring tool's running dot ("Çalışıyor") while an HBYS session is open, the
 *  settings' "Yeni sürüm" while an update is offered. */
export async function goTo(page: Page, item: string): Promise<void> {
  const name = new RegExp(`^${item}(?: Çalışıyor| Yeni sürüm)?$`);
  await page.getByRole("navigation", { name: "Ana menü" }).getByRole("button", { name }).click();
}

/** The application's window for a signed-in user with the KVKK notice acknowledged, once its home
 *  page shows. `before(page)` runs first (e.g. `page.clock.install()`). */
export async function openHome(rig: Rig, userId: string, before?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await rig.open("/", {
    before: async (p) => {
      await before?.(p);
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), userId);
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  return page;
}

/** The sign-in form, once it shows, filled and sent; `remember: false` turns "Beni hatırla" off. */
export async function signInThroughForm(
  page: Page,
  who: { email: string; password: string },
  { remember = true } = {},
): Promise<void> {
  await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
  await page.getByLabel("Email").fill(who.email);
  await page.getByLabel("Parola").fill(who.password);
  if (!remember) await page.getByRole("switch", { name: "Beni hatırla" }).click();
  await page.getByRole("button", { name: "Giriş Yap" }).click();
}

/** "Hesap Değiştir" in the account menu: the sign-in form comes next. */
export async function chooseSwitchAccount(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Hesap menüsü" }).click();
  await page.getByRole("menuitem", { name: "Hesap Değiştir" }).click();
}

export interface WatchSettings {
  nightDuty: boolean;
  tracking: boolean;
  intervalSecs: number;
}

/** Lays the browser storage a window of `page` starts with, once per tab (a reload keeps what the
 *  page changed since): the KVKK notice acknowledged for each user, and the consultation watch's
 *  settings; night duty, each doctor's own, is laid for the first user only. */
export async function layWatchSettings(page: Page, userIds: string[], settings: WatchSettings): Promise<void> {
  await page.addInitScript(
    ([ids, s]) => {
      if (sessionStorage.getItem("e2e-laid")) return;
      sessionStorage.setItem("e2e-laid", "1");
      for (const id of ids) localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2");
      const duty = JSON.stringify({ state: { enabled: s.nightDuty }, version: 0 });
      if (ids.length > 0) localStorage.setItem("nuvak.night-duty:" + ids[0], duty);
      localStorage.setItem(
        "nuvak.consultation-tracker",
        JSON.stringify({ state: { enabled: s.tracking, intervalSecs: s.intervalSecs }, version: 0 }),
      );
    },
    [userIds, settings] as const,
  );
}

export const consultationModule = (page: Page) => page.locator('[data-module="consultation-alarm"]');
export const consultationHeader = (page: Page) => consultationModule(page).locator("header").first();
export const consultationRows = (page: Page) => page.locator("[data-consultation-list] [data-consultation-id]");

/** The master keys the engine was handed, by user (null: the key of nobody), oldest first. */
export const keysHandedOver = (rig: Rig) =>
  rig
    .engineRequests()
    .filter((m) => m.type === "crypto.set_master_key")
    .map((m) => (m.payload?.userId as string | undefined) ?? null);

/**
 * The engine's first readiness starts the cloud session again, which rebuilds the sign-in screen:
 * forms are filled only after it, once the key step for nobody has handed its key over.
 */
export async function afterEngineReady(rig: Rig, page: Page): Promise<void> {
  await expect.poll(() => keysHandedOver(rig), { timeout: 20_000 }).toContain(null);
  await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
}

/** A native answer held on its way to the window: `held` resolves with its value once it has come
 *  back, `release()` hands it to the page. */
export interface HeldAnswer {
  held: Promise<unknown>;
  release: () => void;
}

/** Holds the native side's answer to the `nth` call (1: the first) of `cmd` the window makes, as a
 *  slow keychain would; everything else passes. Set it up in `open`'s `before`. */
export async function holdAnswer(page: Page, cmd: string, nth: number): Promise<HeldAnswer> {
  let calls = 0;
  let heldId: unknown;
  let deliver: (() => void) | null = null;
  let onHeld: (value: unknown) => void = () => {};
  const held = new Promise<unknown>((resolve) => (onHeld = resolve));
  await page.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      if (typeof text === "string") {
        const request = JSON.parse(text) as { t?: string; cmd?: string; id?: unknown };
        if (request.t === "invoke" && request.cmd === cmd && ++calls === nth) heldId = request.id;
      }
      server.send(text);
    });
    server.onMessage((text) => {
      if (typeof text === "string" && heldId !== undefined) {
        const answer = JSON.parse(text) as { id?: unknown; value?: unknown };
        if (answer.id === heldId) {
          deliver = () => ws.send(text);
          onHeld(answer.value);
          return;
        }
      }
      ws.send(text);
    });
  });
  return { held, release: () => deliver?.() };
}
