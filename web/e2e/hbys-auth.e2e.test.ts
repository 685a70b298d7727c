// The manual HBYS login on the real native side: the header's dialog opens the companion window,
// the doctor signs in at the fake hospital system and confirms in the window; the session is
// closed again, and a login given up (İptal, or the window closed) is cancelled at the engine.
import { createRequire } from "node:module";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { setUpRig } from "./rig";

const rig = setUpRig();
const require = createRequire(import.meta.url);
const { startFakeHbys } = require("../../engine/hbys/server.cjs") as {
  startFakeHbys: () => Promise<{ url: string; close: () => Promise<void> }>;
};

const LABEL = "auth-panel-manual-session";
const NOT_YET = "Giriş henüz tamamlanmamış görünüyor — tarayıcıda girişi bitirip Yetkilendir'e yeniden basın.";
// The companion window's size: its tab is shown at it.
const PANEL_SIZE = { width: 380, height: 420 };
let hbys: { url: string; close: () => Promise<void> };
let hbysUrl: string;
// Texts the companion windows showed, in order, per window label (the window may close before a
// test could read it).
let panelTexts: { label: string; text: string }[];

const PANEL_WATCH = `
  (() => {
    const q = new URLSearchParams(location.search);
    if (!q.has("authPanel")) return;
    const label = q.get("nuvak-label");
    let last = "";
    new MutationObserver(() => {
      const text = document.querySelector('[role="status"]')?.textContent ?? "";
      if (text && text !== last) {
        last = text;
        window.__panelSeen(label, text);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  })();
`;

beforeEach(async () => {
  hbys = await startFakeHbys();
  hbysUrl = hbys.url.replace(/\/$/, "");
  panelTexts = [];
  await rig.context.exposeBinding("__panelSeen", (_source, label: string, text: string) => {
    panelTexts.push({ label, text });
  });
  await rig.context.addInitScript({ content: PANEL_WATCH });
});
afterEach(async () => {
  await hbys.close();
});

async function mainWindow(): Promise<Page> {
  const { user } = await rig.signIn();
  await rig.invoke("config_set", { key: "hbys", value: { url: hbysUrl } });
  const page = await rig.open("/", {
    before: async (p) => {
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  return page;
}

const headerButton = (page: Page) =>
  page.locator("header").getByRole("button", { name: /^(HBYS|Yetkilendir|Bağlanılıyor\.\.\.|Giriş başarısız)$/ });
const engineTypes = () => rig.engineRequests().map((r) => r.type);
const countOf = (type: string) => engineTypes().filter((t) => t === type).length;

/** The login address the engine hands to its browser for the pending login. */
function nextLoginUrl(page: Page): Promise<string> {
  return page.evaluate(
    () =>
      new Promise<string>((resolve) => {
        void window.__NUVAK__!.listen("sidecar:session_status", (e) => {
          const p = e.payload as { state?: string; loginUrl?: string };
          if (p.state === "awaiting_user_login" && p.loginUrl) resolve(p.loginUrl);
        });
      }),
  );
}

/** The doctor signs in at the fake hospital system's page (the engine's browser). */
async function signInAtHospital(loginUrl: string): Promise<void> {
  const tab = await rig.context.newPage();
  await tab.goto(loginUrl);
  await tab.getByLabel("Kullanıcı adı").fill("dr1");
  await tab.getByLabel("Şifre").fill("pw");
  await Promise.all([tab.waitForURL(hbysUrl + "/"), tab.getByRole("button", { name: "Giriş" }).click()]);
  await tab.locator(".ux-desktop-shortcut").waitFor();
  await tab.close();
}

/** "Yetkilendir" → "Tarayıcıyı Aç": the companion window, once loaded. */
async function openPanel(page: Page, shot?: string): Promise<Page> {
  await headerButton(page).click();
  const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
  const open = dialog.getByRole("button", { name: "Tarayıcıyı Aç" });
  await expect.poll(() => open.isEnabled(), { timeout: 20_000 }).toBe(true);
  if (shot) await rig.screenshot(page, shot);
  const created = rig.windowCreations.length;
  const panel = rig.window(LABEL);
  await open.click();
  await dialog.waitFor({ state: "detached" });
  const tab = await panel;
  expect(rig.windowCreations.length).toBe(created + 1);
  await tab.setViewportSize(PANEL_SIZE);
  await tab.getByRole("heading", { name: "Yetkilendirme" }).waitFor();
  return tab;
}

describe("HBYS authorisation", () => {
  it("logs in through the companion window, closes the session, and cancels a login given up", async () => {
    const page = await mainWindow();
    expect(await headerButton(page).textContent()).toBe("Yetkilendir");

    // 1. A login confirmed in the companion window.
    const loginUrl = nextLoginUrl(page);
    const panel = await openPanel(page, "dialog-login");
    const creation = rig.windowCreations.at(-1)!;
    expect(creation.label).toBe(LABEL);
    const url = new URL(creation.url);
    expect(url.pathname).toBe("/index.html");
    expect(url.searchParams.get("authPanel")).toBe("manual-session");
    expect(url.searchParams.get("target")).toBe(hbysUrl);
    expect(url.search.startsWith("?authPanel=manual-session&target=" + encodeURIComponent(hbysUrl) + "&")).toBe(true);
    expect(creation.options).toEqual({
      title: "Yetkilendirme — Nuvak",
      width: 380,
      height: 420,
      resizable: false,
      alwaysOnTop: true,
    });
    const host = new URL(hbysUrl).host;
    await panel.getByText(host, { exact: true }).waitFor();
    await panel.getByText("Tarayıcıda giriş yapın, sonra Yetkilendir'e basın.").waitFor();
    await rig.screenshot(panel, "panel-waiting");
    // A second page of the same account's window, which nobody closes: the settled state stays
    // on screen there while the opener closes the real one.
    const observer = await rig.open("/index.html?authPanel=manual-session&target=" + encodeURIComponent(hbysUrl), {
      label: "auth-panel-observer",
    });
    await observer.setViewportSize(PANEL_SIZE);
    await observer.getByText("Tarayıcıda giriş yapın, sonra Yetkilendir'e basın.").waitFor();

    await signInAtHospital(await loginUrl);
    const closed = panel.waitForEvent("close");
    await panel.getByRole("button", { name: "Yetkilendir" }).click();
    await closed;
    await observer.getByText("Tamamlandı. Bu pencere kapanacak.").waitFor();
    await rig.screenshot(observer, "panel-connected");
    await observer.close();
    await expect.poll(() => headerButton(page).textContent()).toBe("HBYS");
    expect(await headerButton(page).getAttribute("title")).toBe("HBYS — Manuel");
    const attach = rig.engineRequests().find((r) => r.type === "session.attach");
    expect(attach?.payload).toMatchObject({
      accountId: "manual-session",
      url: hbysUrl,
      loginDetection: "user-confirm",
      successSelector: ".ux-desktop-shortcut",
    });
    expect(countOf("session.authorize")).toBe(1);

    // 2. The session closed from the dialog.
    await headerButton(page).click();
    const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
    await dialog.getByText("Oturum aktif").waitFor();
    await rig.screenshot(page, "dialog-connected");
    await dialog.getByRole("button", { name: "Bağlantıyı Kes" }).click();
    await dialog.getByRole("button", { name: "Tarayıcıyı Aç" }).waitFor();
    await dialog.getByRole("button", { name: "Kapat" }).click();
    await expect.poll(() => headerButton(page).textContent()).toBe("Yetkilendir");
    expect(
      rig
        .engineRequests()
        .filter((r) => r.type === "session.close")
        .map((r) => r.payload),
    ).toEqual([{ accountId: "manual-session" }]);

    // 3. A confirmation before the doctor has signed in keeps the window usable, then İptal.
    const second = await openPanel(page);
    await second.getByRole("button", { name: "Yetkilendir" }).click();
    await second.getByText(NOT_YET).waitFor();
    await second.getByText("Tarayıcıda giriş yapın, sonra Yetkilendir'e basın.").waitFor();
    expect(await second.getByRole("button", { name: "Yetkilendir" }).isEnabled()).toBe(true);
    await rig.screenshot(second, "panel-not-yet");
    const secondClosed = second.waitForEvent("close");
    await second.getByRole("button", { name: "İptal" }).click();
    await secondClosed;
    expect(panelTexts.at(-1)).toEqual({ label: LABEL, text: "İşlem tamamlanamadı.İşlem iptal edildi." });
    expect(
      rig
        .engineRequests()
        .filter((r) => r.type === "session.attach.cancel")
        .map((r) => r.payload),
    ).toEqual([{ accountId: "manual-session" }]);
    expect(await headerButton(page).textContent()).toBe("Yetkilendir");

    // 4. The window closed by the user.
    const third = await openPanel(page);
    await third.close();
    await expect.poll(() => countOf("session.attach.cancel")).toBe(2);

    // 5. And a login still goes through afterwards, in the window where Yetkilendir was pressed
    // too early.
    const againUrl = nextLoginUrl(page);
    const fourth = await openPanel(page);
    await fourth.getByRole("button", { name: "Yetkilendir" }).click();
    await fourth.getByText(NOT_YET).waitFor();
    await signInAtHospital(await againUrl);
    const fourthClosed = fourth.waitForEvent("close");
    await fourth.getByRole("button", { name: "Yetkilendir" }).click();
    await fourthClosed;
    await expect.poll(() => headerButton(page).textContent()).toBe("HBYS");
    expect(countOf("session.attach.cancel")).toBe(2);

    // 6. A page started while the engine holds the session shows it: after a reload, and in a
    // main window opened anew.
    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(() => headerButton(page).textContent()).toBe("HBYS");
    await page.locator("footer").getByRole("button", { name: "HBYS — Manuel" }).waitFor();
    await rig.screenshot(page, "reloaded-connected");
    await page.close();
    const other = await rig.open("/");
    await other.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(() => headerButton(other).textContent()).toBe("HBYS");
  });

  it("an HBYS address of spaces gives the missing-address text and no window", async () => {
    const page = await mainWindow();
    await rig.invoke("config_set", { key: "hbys", value: { url: "   " } });
    await headerButton(page).click();
    const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
    const open = dialog.getByRole("button", { name: "Tarayıcıyı Aç" });
    await expect.poll(() => open.isEnabled(), { timeout: 20_000 }).toBe(true);
    await open.click();
    await dialog.getByText("HBYS adresi ayarlanmamış. Önce ayarlardan HBYS adresini girin.").waitFor();
    await rig.screenshot(page, "dialog-no-address");
    expect(rig.windowCreations).toEqual([]);
    expect(engineTypes()).not.toContain("session.attach");
  });
});
