// The consultation module on the real native side: the stand-in engine, the fake hospital system
// (started per test on a free port of 127.0.0.1) and, for night duty, the logind mock of
// python3-dbusmock on a private bus that the native side takes as its system bus.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  consultationHeader as header,
  consultationModule as module,
  consultationRows as rows,
  goTo,
  layWatchSettings,
  type WatchSettings,
} from "./appSteps";
import { FakeHbys, LogindMock, consultationRequest as request, minutesAgo, saveHospitalAccount } from "./hospital";
import { setUpRig } from "./rig";

const rig = setUpRig();
// One private bus for the file, taken by every native side it starts.
const logind = LogindMock.forFile();
const hbys = FakeHbys.perTest(rig);

const UNIT = 1529;
const ACCOUNT = { username: "dr.deniz", password: "deniz-2026", doctors: ["Dr. Deniz Aksoy", "Dr. Ece Tan"] };
const INHIBIT_WHY = "Nuvak nöbet modu — konsültasyon polling aktif";

const inhibitors = () => logind.inhibitors();

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>Kalın</b>';
// Made when a test starts: the waiting times it checks count from then.
const list = () => [
  request("K-1", { receivedAt: minutesAgo(12), department: "Göğüs Hastalıkları" }),
  request("K-2", {
    receivedAt: minutesAgo(75),
    priority: "urgent",
    triage: "Kırmızı",
    department: "Acil Dahiliye",
    istemSebebi: "Sepsis şüphesi, acil değerlendirme",
  }),
  request("K-3", { receivedAt: minutesAgo(95), status: "accepted", department: "Kardiyoloji", triage: "Sarı" }),
  request("K-4", { receivedAt: minutesAgo(40), status: "cancelled", department: "Nöroloji" }),
  request("K-5", { receivedAt: minutesAgo(33), department: MARKUP, triage: "Turuncu" }),
];

const CONNECTION_LOST = "HBYS bağlantısı koptu — ağ erişimini kaybettiniz. Ağ gelince otomatik bağlanır.";

// ---- steps -------------------------------------------------------------------------------------

type Start = Partial<WatchSettings>;

/** Signs the seeded user in and opens the consultation module. Browser storage is laid first. */
async function openModule(start: Start = {}, signedIn?: { id: string }): Promise<{ page: Page; userId: string }> {
  const user = signedIn ?? (await rig.signIn()).user;
  const page = await rig.open("/", {
    before: async (p) => {
      await layWatchSettings(p, [user.id], { nightDuty: false, tracking: true, intervalSecs: 60, ...start });
      await p.addInitScript(() => {
        // Every re-login chip the header shows, however briefly.
        const seen: string[] = [];
        (window as unknown as { __chips: string[] }).__chips = seen;
        new MutationObserver(() => {
          for (const el of document.querySelectorAll("[data-relogin]")) {
            const t = el.textContent ?? "";
            if (seen[seen.length - 1] !== t) seen.push(t);
          }
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  await goTo(page, "Konsültasyon Bildirimi");
  await module(page).waitFor();
  return { page, userId: user.id };
}

const logText = (page: Page) => page.getByRole("region", { name: "Olay Günlüğü" }).locator("ol").innerText();

/** A user with a saved account and night duty on: the start-up login connects by itself. */
async function connectedModule(start: Start = {}): Promise<Page> {
  const { user } = await rig.signIn();
  await saveHospitalAccount(rig, user.id, { ...ACCOUNT, unit: "Kardiyoloji" });
  const { page } = await openModule({ nightDuty: true, ...start }, user);
  await header(page).getByText("HBYS bağlantısı aktif").waitFor();
  return page;
}

describe("consultation module", () => {
  it("saves an account in the night-duty panel and logs in with it; a reload shows the session the engine holds", async () => {
    const { page, userId } = await openModule();
    await header(page).getByText("HBYS bağlı değil — başlıktan giriş yapın").waitFor();
    await page.getByText("Bekleyen konsültasyon yok").waitFor();
    await rig.screenshot(page, "module-empty");

    await header(page).getByRole("button", { name: "Nöbet", exact: true }).click();
    const panel = page.getByRole("dialog");
    await panel.getByRole("switch", { name: "Nöbet modu" }).click();
    await panel.getByRole("button", { name: "Kapat" }).click();
    await header(page).getByRole("button", { name: "Nöbet modu · hesap yok" }).waitFor();

    await header(page).getByRole("button", { name: "Nöbet modu · hesap yok" }).click();
    await panel.getByText("Henüz kayıtlı hesap yok. Aşağıdan ilkini ekleyin.").waitFor();
    await panel.getByPlaceholder("HBYS kullanıcı adı").fill(ACCOUNT.username);
    await panel.getByPlaceholder("(otomatik girişte zorunlu)").fill(ACCOUNT.password);
    for (const d of ACCOUNT.doctors) {
      await panel.getByPlaceholder("Ad Soyad — Ekle'ye basın").fill(d);
      await panel.getByRole("button", { name: "Ekle" }).click();
    }
    await panel.getByRole("button", { name: "Hesabı Kaydet" }).click();
    const chip = panel.getByTitle("Kullanıcı: dr.deniz · Aday: Dr. Deniz Aksoy +1");
    await chip.getByTitle("Şifre keychain'de").waitFor();
    expect(await panel.getByPlaceholder("Kayıtlı — değiştirmek için yazın").inputValue()).toBe("");
    expect(await rig.native.secret("nuvak.hbys", `doctor/${userId}/${ACCOUNT.username}`)).toBe(ACCOUNT.password);
    const stored = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
    expect(stored).not.toContain(ACCOUNT.password);
    await rig.screenshot(page, "night-duty-panel");

    await panel.getByRole("button", { name: "Kapat" }).click();
    await header(page).getByRole("button", { name: "Nöbet modu", exact: true }).waitFor();

    await header(page).getByRole("button", { name: "Nöbet modu", exact: true }).click();
    await chip.click();
    await panel.getByRole("button", { name: "Şimdi Bağlan" }).click();
    await panel.getByRole("button", { name: "Oturum aktif" }).waitFor();
    expect((await hbys.logins()).filter((l) => l.ok)).toEqual([
      expect.objectContaining({ username: ACCOUNT.username, ok: true }),
    ]);
    await rig.screenshot(page, "night-duty-panel-connected");
    await panel.getByRole("button", { name: "Kapat" }).click();
    await header(page).getByText("HBYS bağlantısı aktif").waitFor();
    await expect.poll(() => logText(page)).toContain("HBYS bağlantısı kuruldu");

    await page.reload();
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlantısı aktif").waitFor();
    // No second login: the start-up login finds the session still open.
    expect((await hbys.logins()).filter((l) => l.ok)).toHaveLength(1);
  });

  it("lists the requests of the first poll in waiting order, marks them read and refetches on demand", async () => {
    const LIST = list();
    await hbys.setConsultations(UNIT, LIST);
    const page = await connectedModule({ intervalSecs: 600 });
    await expect.poll(() => rows(page).count()).toBe(5);
    expect(rig.engineRequests().some((r) => r.type === "consultation.fetch")).toBe(true);
    expect(await rows(page).evaluateAll((els) => els.map((e) => e.getAttribute("data-consultation-id")))).toEqual([
      "K-3",
      "K-2",
      "K-4",
      "K-5",
      "K-1",
    ]);
    await module(page).getByText("· 3 kayıt").waitFor();
    const urgent = rows(page).nth(1);
    expect(await urgent.getAttribute("data-triage")).toBe("red");
    await urgent.getByText("ACİL").waitFor();
    expect(await urgent.evaluate((e) => getComputedStyle(e).borderLeftColor)).toBe("rgb(224, 82, 82)");
    expect(await urgent.getByText("75", { exact: true }).getAttribute("class")).toContain("text-danger");
    expect(await rows(page).nth(4).getByText("12", { exact: true }).getAttribute("class")).toContain("text-text-muted");
    const marked = rows(page).nth(3);
    await marked.getByText(MARKUP).waitFor();
    expect(await module(page).locator("img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await rig.screenshot(page, "module-list");

    await rows(page).nth(1).getByText("Acil Dahiliye").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("İç Hastalıkları → Acil Dahiliye").waitFor();
    await dialog.getByText("Sepsis şüphesi, acil değerlendirme").waitFor();
    await rig.screenshot(page, "detail-dialog");
    await dialog.getByRole("button", { name: "Kapat" }).click();

    await rows(page).nth(4).getByRole("button", { name: "Okundu" }).click();
    await rows(page).nth(4).getByRole("button", { name: "Okunmadı" }).waitFor();
    const read = await rig.invoke<{ id: string; notificationRead: boolean }[]>("consultation_get_all");
    expect(read.find((c) => c.id === "K-1")?.notificationRead).toBe(true);
    await page.reload();
    await goTo(page, "Konsültasyon Bildirimi");
    await expect
      .poll(() => module(page).locator('[data-consultation-id="K-1"]').getAttribute("data-read"))
      .toBe("true");

    await hbys.setConsultations(UNIT, [...LIST, request("K-6", { department: "Yeni Üroloji" })]);
    await module(page).getByRole("button", { name: "Şimdi Sorgula" }).click();
    await module(page).getByText("Yeni Üroloji").waitFor();
    await expect.poll(() => logText(page)).toContain("4 bekleyen konsültasyon");

    // A fault of the hospital system: the next poll fails, the header says so.
    await hbys.control("POST", "configure", { down: true });
    await module(page).getByRole("button", { name: "Sıklık: ~10 dk" }).click();
    await page.getByLabel("Dakika").selectOption("0");
    await page.getByLabel("Saniye").selectOption("10");
    await page.getByText("En az 15 saniye olmalı.").waitFor();
    await page.getByLabel("Saniye").selectOption("15");
    await rig.screenshot(page, "frequency-dialog");
    await page.getByRole("button", { name: "Güncelle" }).click();
    // One state everywhere: the connection is lost, not a failed login, not "bağlı".
    await header(page).getByText(CONNECTION_LOST).waitFor();
    await header(page).getByRole("button", { name: "Sorun bildir" }).waitFor();
    const headerButton = page.locator("header").getByRole("button", { name: "Bağlantı koptu", exact: true });
    expect(await headerButton.getAttribute("title")).toBe(CONNECTION_LOST);
    const chip = page.locator('footer[aria-label="Durum çubuğu"]').getByRole("button", { name: /^HBYS/ });
    expect(await chip.textContent()).toBe("HBYS: Bağlantı koptu");
    expect(await page.getByText(/Giriş başarısız/).count()).toBe(0);
    await rig.screenshot(page, "module-poll-error");
    await header(page).getByRole("button", { name: "Sorun bildir" }).click();
    const report = page.getByRole("dialog", { name: "Sorun bildir" });
    expect(await report.getByRole("textbox").inputValue()).toBe(
      "Konsültasyon sorgusu hata veriyor: HBYS yanıt vermiyor (HTTP 503)",
    );
    await report.getByRole("button", { name: "İptal" }).click();
    await hbys.control("POST", "configure", { down: false });
    await header(page).getByText("HBYS bağlantısı aktif").waitFor({ timeout: 40_000 });
    expect(await chip.textContent()).not.toContain("Bağlantı koptu");
    expect(await header(page).getByRole("button", { name: "Sorun bildir" }).count()).toBe(0);
  });

  it("logs in again by itself when the hospital system drops the session", async () => {
    await hbys.setConsultations(UNIT, list().slice(0, 2));
    const page = await connectedModule({ intervalSecs: 5 });
    await expect.poll(() => rows(page).count()).toBe(2);
    await hbys.control("POST", "expire-sessions", {});
    await header(page).getByText("Oturum yenilendi").waitFor({ timeout: 30_000 });
    await rig.screenshot(page, "module-relogin-chip");
    expect(await page.evaluate(() => (window as unknown as { __chips: string[] }).__chips)).toEqual([
      "↻Oturum düştü",
      "↻Yeniden bağlanılıyor",
      "✓Oturum yenilendi",
    ]);
    const log = await logText(page);
    const at = (s: string) => log.indexOf(s);
    expect(at("HBYS oturumu yenilendi")).toBeGreaterThanOrEqual(0);
    expect(at("HBYS oturumu yenilendi")).toBeLessThan(at("Sessiz yeniden giriş başladı"));
    expect(at("Sessiz yeniden giriş başladı")).toBeLessThan(at("HBYS oturumu hastane tarafından sonlandırıldı"));
    const shownAt = Date.now();
    await header(page).locator("[data-relogin]").waitFor({ state: "detached", timeout: 15_000 });
    expect(Date.now() - shownAt).toBeGreaterThan(5_000);
    expect((await hbys.logins()).filter((l) => l.ok).length).toBe(2);
  });

  it("says at once and everywhere that the watch cannot fetch when the hospital system ends a session nobody can renew", async () => {
    // The first day: no account saved for automatic login, the doctor logs in by hand.
    await hbys.setConsultations(UNIT, list().slice(0, 2));
    const { page } = await openModule({ intervalSecs: 15 });
    const light = header(page).locator("[data-light]");
    const statusChip = page
      .locator('footer[aria-label="Durum çubuğu"]')
      .getByRole("button", { name: /^◎ Konsültasyon/ });
    const pageHeader = page.locator("header").first();
    // Waiting for the HBYS: one state, one wording, and nothing to stop.
    await light.getByText("HBYS bağlı değil — başlıktan giriş yapın").waitFor();
    expect(await statusChip.textContent()).toBe("◎ Konsültasyon: HBYS bağlı değil");
    expect(await header(page).getByRole("button", { name: "Takibi durdur" }).count()).toBe(0);
    await rig.screenshot(page, "module-waiting-for-hbys");
    await goTo(page, "Anasayfa");
    await page.getByText("HBYS bağlı değil", { exact: true }).waitFor();
    await rig.screenshot(page, "home-waiting-for-hbys");
    await goTo(page, "Konsültasyon Bildirimi");

    // A login by hand; the password goes with it and nothing is saved.
    await page.evaluate(
      (login) =>
        window.__NUVAK__!.invoke("auth_attach", {
          accountId: "manual-session",
          silentLogin: { username: login.username, password: login.password, candidateDoctors: login.doctors },
        }),
      ACCOUNT,
    );
    await light.getByText("HBYS bağlantısı aktif").waitFor();
    await expect.poll(() => rows(page).count()).toBe(2);
    await expect.poll(() => statusChip.textContent()).toBe("◎ Konsültasyon: 2 bekleyen");
    expect(await header(page).getByRole("button", { name: "Takibi durdur" }).count()).toBe(1);
    expect(await page.locator("[data-stale-list]").count()).toBe(0);
    await rig.screenshot(page, "module-live");

    // The hospital system ends the session; the next poll finds it gone. The log says so in
    // plain words: the hospital ended it, and no account is saved to log in again with.
    await hbys.control("POST", "expire-sessions", {});
    await expect
      .poll(() => logText(page), { timeout: 40_000 })
      .toContain("Kayıtlı otomatik giriş hesabı yok — yeniden giriş denenmedi, manuel oturum gerek");
    const ended = await logText(page);
    expect(ended).toContain("HBYS oturumu hastane tarafından sonlandırıldı");
    expect(ended).not.toContain("yeniden bağlanılıyor");
    expect(ended).not.toContain("Yeniden giriş hakkı tükendi");
    const chips = await page.evaluate(() => (window as unknown as { __chips: string[] }).__chips);
    expect(chips).toContain("⚠Otomatik giriş hesabı yok");
    expect(chips).not.toContain("✕Yeniden bağlanılamadı");
    await light.getByText("HBYS bağlı değil — başlıktan giriş yapın").waitFor();
    expect(await header(page).getByText("HBYS bağlantısı aktif").count()).toBe(0);
    expect(await header(page).getByRole("button", { name: "Takibi durdur" }).count()).toBe(0);
    expect(await statusChip.textContent()).toBe("◎ Konsültasyon: HBYS bağlı değil");
    // The page header and the status bar: not connected, and no re-login against an empty keychain.
    await pageHeader.getByRole("button", { name: "Yetkilendir" }).waitFor();
    expect(
      await page.locator('footer[aria-label="Durum çubuğu"]').getByRole("button", { name: /^HBYS/ }).textContent(),
    ).toBe("HBYS: Bağlı değil");
    expect(rig.engineRequests().filter((r) => r.type === "session.attach")).toHaveLength(1);
    expect(await logText(page)).not.toContain("Sessiz yeniden giriş başladı");
    expect(await page.evaluate(() => (window as unknown as { __chips: string[] }).__chips)).not.toContain(
      "↻Yeniden bağlanılıyor",
    );
    // The list stays, said to be of the last query, its waiting times without the colour of now.
    expect(await rows(page).count()).toBe(2);
    await page
      .locator("[data-stale-list]")
      .getByText(/^Liste güncel değil — bekleme süreleri \d\d:\d\d sorgusundaki gibi$/)
      .waitFor();
    expect(await rows(page).first().getByText("75", { exact: true }).getAttribute("class")).not.toContain(
      "text-danger",
    );
    await rig.screenshot(page, "module-session-ended");
    await goTo(page, "Anasayfa");
    await page.getByText("HBYS bağlı değil", { exact: true }).waitFor();
    expect(await page.getByText("2 bekleyen").count()).toBe(0);
    await rig.screenshot(page, "home-session-ended");
    await goTo(page, "Konsültasyon Bildirimi");

    // Logged in by hand again: the watch asks again and the list is current.
    await hbys.setConsultations(UNIT, [...list().slice(0, 2), request("K-6", { department: "Yeni Üroloji" })]);
    await page.evaluate(
      (login) =>
        window.__NUVAK__!.invoke("auth_attach", {
          accountId: "manual-session",
          silentLogin: { username: login.username, password: login.password, candidateDoctors: login.doctors },
        }),
      ACCOUNT,
    );
    await module(page).getByText("Yeni Üroloji").waitFor({ timeout: 30_000 });
    await light.getByText("HBYS bağlantısı aktif").waitFor();
    expect(await page.locator("[data-stale-list]").count()).toBe(0);
    await expect.poll(() => statusChip.textContent()).toBe("◎ Konsültasyon: 3 bekleyen");
  });

  it("holds the logind locks exactly while night duty and tracking are on", async () => {
    const page = await connectedModule({ intervalSecs: 600 });
    const held = [
      { what: "idle", who: expect.any(String), why: INHIBIT_WHY, mode: "block" },
      { what: "sleep", who: expect.any(String), why: INHIBIT_WHY, mode: "block" },
    ];
    const sorted = async () => (await inhibitors()).sort((a, b) => a.what.localeCompare(b.what));
    await expect.poll(sorted).toEqual(held);

    await header(page).getByRole("button", { name: "Nöbet modu", exact: true }).click();
    const panel = page.getByRole("dialog");
    await panel.getByRole("switch", { name: "Nöbet modu" }).click();
    await expect.poll(inhibitors).toEqual([]);
    await panel.getByRole("button", { name: "Kapat" }).click();
    await module(page).getByText("Nöbet modu kapalı.").waitFor();
    await rig.screenshot(page, "module-banner");
    await module(page).getByRole("button", { name: "Nöbet modunu aç" }).click();
    await expect.poll(sorted).toEqual(held);
    expect(await module(page).getByText("Nöbet modu kapalı.").count()).toBe(0);

    await header(page).getByRole("button", { name: "Takibi durdur" }).click();
    await expect.poll(inhibitors).toEqual([]);
    expect(await module(page).getByRole("button", { name: "Şimdi Sorgula" }).isDisabled()).toBe(true);
    await header(page).getByRole("button", { name: "Nöbet modu", exact: true }).waitFor();
    await header(page).getByRole("button", { name: "Takibi başlat" }).click();
    await expect.poll(sorted).toEqual(held);

    await page.reload();
    await goTo(page, "Konsültasyon Bildirimi");
    await header(page).getByText("HBYS bağlantısı aktif").waitFor();
    await expect.poll(sorted).toEqual(held);
  });
});
