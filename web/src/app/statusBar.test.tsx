// The status bar's chips, texts and log lines, and the home page's summary, over the real stores.
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import { consultation } from "../../test/consultationFixtures";
import { useConsultationStore, useNightDutySettings, useTrackerSettings } from "../consultation/consultationStore";
import { MANUAL_SESSION, MESSAGES, useAuthStore, type HbysSessionSummary } from "../hbys/authStore";
import { HbysButton } from "../hbys/HbysButton";
import { HomeDashboard } from "../home/HomeDashboard";
import { pendingUiLog } from "../lib/uiLog";
import { useUpdaterStore } from "../updates/updaterStore";
import { useWalletStore } from "../wallet/walletStore";
import { trackingView } from "../consultation/tracking";
import { useStorageUser } from "../lib/storageUserStore";
import { takeRequestedSettingsTab } from "../lib/settingsRequestStore";
import { consultationChip, hbysChip, StatusBar, updateChipText } from "./StatusBar";

const summary = (over: Partial<HbysSessionSummary> = {}): HbysSessionSummary => ({
  connected: false,
  accountId: null,
  mode: null,
  label: null,
  connecting: false,
  lost: false,
  error: null,
  ...over,
});

function wallet(balanceMinor: number) {
  useWalletStore.setState({ wallet: { balanceMinor } as never });
}

beforeEach(() => {
  useTrackerSettings.setState({ enabled: false });
  useNightDutySettings.setState({ enabled: false });
  useWalletStore.setState({ wallet: null });
  useUpdaterStore.setState({ available: null, installing: false, progress: null });
  takeRequestedSettingsTab();
  installFakeBridge({
    commands: { run_list: { value: [] }, artifact_run_list: { value: [] }, automation_list: { value: [] } },
  });
});

describe("hbys_chip", () => {
  it.each([
    ["connected", summary({ connected: true, label: "HBYS — Manuel" }), null, "success", "HBYS — Manuel"],
    [
      "connected with a fetch error",
      summary({ connected: true, label: "HBYS — Otomatik" }),
      "zaman aşımı",
      "warning",
      "HBYS — Otomatik",
    ],
    ["connecting", summary({ connecting: true }), null, "warning", "HBYS: Bağlanıyor…"],
    ["failed", summary({ error: "Kullanıcı adı veya şifre hatalı." }), null, "danger", "HBYS: Giriş başarısız"],
    ["none", summary(), null, "muted", "HBYS: Bağlı değil"],
    [
      "connection lost",
      summary({ lost: true, error: MESSAGES.CONNECTION_LOST }),
      "HBYS_UNREACHABLE",
      "warning",
      "HBYS: Bağlantı koptu",
    ],
  ] as const)("%s", (_, s, fetchError, tone, text) => {
    expect(hbysChip(s, fetchError)).toMatchObject({ tone, text, title: s.error ?? "HBYS oturumunu yönet" });
  });

  // The hospital system stops answering an open session: the header button, the status bar and
  // the home page say the same thing, and none of them calls it a failed login.
  it("a lost connection reads the same in the header, the status bar and the home page", async () => {
    const fake = installFakeBridge({
      commands: {
        run_list: { value: [] },
        artifact_run_list: { value: [] },
        automation_list: { value: [] },
        auth_check_session: { value: false },
      },
    });
    useAuthStore.getState().init();
    await act(async () => {});
    render(
      <>
        <HbysButton sidecarReady />
        <HomeDashboard sidecarReady onNavigate={() => {}} />
        <StatusBar sidecarReady onNavigate={() => {}} />
      </>,
    );
    act(() =>
      fake.fire("sidecar:session_status", { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" }),
    );
    act(() => fake.fire("session:connection_lost", { accountId: MANUAL_SESSION, reason: "fetch failed" }));
    act(() => fake.fire("consultation:poll_error", { message: "HBYS_UNREACHABLE" }));

    expect(screen.queryByText(/Giriş başarısız/)).toBeNull();
    const header = screen.getByRole("button", { name: "Bağlantı koptu" });
    expect(header.title).toBe(MESSAGES.CONNECTION_LOST);
    const chip = screen.getByRole("button", { name: /HBYS: Bağlantı koptu/ });
    expect(chip.title).toBe(MESSAGES.CONNECTION_LOST);
    expect(screen.getByRole("button", { name: /^HBYS\s*Bağlantı koptu/ })).toBeTruthy();

    act(() => fake.fire("session:connection_restored", { accountId: MANUAL_SESSION }));
    expect(screen.getByRole("button", { name: "HBYS" })).toBeTruthy();
    expect(screen.queryByText(/Bağlantı koptu/)).toBeNull();
  });
});

describe("consultation_chip", () => {
  const at = new Date(2026, 11, 15, 9, 5).getTime();
  const view = (over: Partial<Parameters<typeof trackingView>[0]>) =>
    trackingView({ enabled: true, hbysConnected: true, items: [], error: null, lastFetchedAt: null, ...over });
  it.each([
    [
      "tracking off",
      view({ enabled: false }),
      "muted",
      "◎ Konsültasyon",
      "Konsültasyon takibi kapalı — açmak için HBYS oturumu gerekli",
    ],
    ["on, not fetched yet", view({}), "muted", "◎ Konsültasyon", "Konsültasyon takibi açık — ilk sorgu bekleniyor"],
    [
      "on, waiting for the HBYS after a restart: the module's words",
      view({ hbysConnected: false }),
      "muted",
      "◎ Konsültasyon: HBYS bağlı değil",
      "HBYS bağlı değil — başlıktan giriş yapın",
    ],
    ["a failed first fetch", view({ error: "ağ yok" }), "warning", "◎ Konsültasyon: sorgu hatası", "ağ yok"],
    [
      "two pending",
      view({
        lastFetchedAt: at,
        items: [
          consultation({ ageMinutes: 42 }),
          consultation({ ageMinutes: 7 }),
          consultation({ status: "accepted", ageMinutes: 1 }),
        ],
      }),
      "text",
      "◎ Konsültasyon: 2 bekleyen",
      "Son sorgu 09:05 · En son konsültasyon 7 dk bekliyor",
    ],
    [
      "two pending once, then the session ended: no count that reads as current",
      view({
        hbysConnected: false,
        lastFetchedAt: at,
        error: "HBYS oturumu sona erdi",
        items: [consultation({ ageMinutes: 42 }), consultation({ ageMinutes: 7 })],
      }),
      "muted",
      "◎ Konsültasyon: HBYS bağlı değil",
      "HBYS bağlı değil — başlıktan giriş yapın",
    ],
    ["none pending", view({ lastFetchedAt: at }), "muted", "◎ Konsültasyon: bekleyen yok", "Son sorgu 09:05"],
  ] as const)("%s", (_, v, tone, text, title) => {
    expect(consultationChip(v)).toMatchObject({ tone, text, title });
  });
});

describe("update_chip_text", () => {
  it.each([
    [true, { downloaded: 512, total: 2048 }, "↧ %25"],
    [true, { downloaded: 512, total: 0 }, "↧ kuruluyor…"],
    [true, { downloaded: 512, total: null }, "↧ kuruluyor…"],
    [true, null, "↧ kuruluyor…"],
    [false, null, "↧ v1.4.0"],
  ])("installing %j, progress %j", (installing, progress, text) => {
    expect(updateChipText(installing, progress, "1.4.0")).toBe(text);
  });
});

describe("StatusBar", () => {
  it("logs the HBYS state at first draw and on change, and each new fetch error once", async () => {
    render(<StatusBar sidecarReady onNavigate={vi.fn()} />);
    act(() => useAuthStore.setState({ hbysConnecting: true }));
    act(() => useAuthStore.setState({ hbysConnecting: false, hbysError: "Ağ yok" }));
    act(() => useConsultationStore.getState().setError("zaman aşımı"));
    act(() => useAuthStore.setState({ hbysError: "Ağ yok" }));
    act(() => useConsultationStore.getState().setError("zaman aşımı"));
    const lines = pendingUiLog().entries.filter((e) => e.scope === "durum");
    expect(lines.map((e) => `${e.level} ${e.message}`)).toEqual([
      "info hbys: kopuk",
      "info hbys: bağlanıyor",
      "info hbys: kopuk — Ağ yok",
      "warn konsültasyon sorgu hatası: zaman aşımı",
    ]);
  });

  it("the balance chip asks for the account tab, the update chip for the update tab", async () => {
    wallet(-150);
    useUpdaterStore.setState({ available: { version: "1.4.0", body: null } });
    const nav = vi.fn();
    render(<StatusBar sidecarReady onNavigate={nav} />);
    await userEvent.click(screen.getByRole("button", { name: "-1,50 ₺" }));
    expect(takeRequestedSettingsTab()).toBe("cloud");
    await userEvent.click(screen.getByRole("button", { name: "↧ v1.4.0" }));
    expect(takeRequestedSettingsTab()).toBe("update");
    expect(nav).toHaveBeenCalledWith("settings");
  });

  it("shows the offline chip with the retry hint", () => {
    useCloudAuth.setState({ offline: true });
    wallet(1000);
    render(<StatusBar sidecarReady onNavigate={vi.fn()} />);
    expect(screen.getByRole("button", { name: "⚠ Çevrimdışı" }).title).toBe(
      "Sunucuya ulaşılamıyor — Nuvak çevrimdışı çalışıyor. Tıkla: şimdi yeniden dene.",
    );
    expect(screen.getByRole("button", { name: "10,00 ₺" }).title).toBe(
      "Son bilinen bakiye — çevrimdışıyken güncellenemez",
    );
  });
});

describe("HomeDashboard", () => {
  it.each([
    [9_999, true],
    [10_000, false],
  ])("a balance of %i minor units is low: %s", async (minor, low) => {
    wallet(minor);
    render(<HomeDashboard sidecarReady onNavigate={vi.fn()} />);
    await screen.findByText(/Henüz çalıştırma yok/);
    expect(screen.queryByText(/Bakiye düşük: 99,99 ₺ — çalıştırmalar eksiye düşebilir/) !== null).toBe(low);
  });

  it("reads the last runs again once the native side serves the signed-in user", async () => {
    const fake = installFakeBridge({ commands: { artifact_run_list: { value: [] }, automation_list: { value: [] } } });
    // Drawn before the frame has named the storage user: the native side lists nobody's runs.
    let served: string | null = null;
    fake.handle("run_list", () =>
      served === "u1"
        ? [
            {
              run_id: "r1",
              automation_id: "hematoloji-vizit",
              category: "vizit",
              started_at: new Date(2026, 2, 5, 14, 7).toISOString(),
              finished_at: null,
              patient_count: 30,
              readable: true,
              path: "",
            },
          ]
        : [],
    );
    render(<HomeDashboard sidecarReady onNavigate={vi.fn()} />);
    await screen.findByText(/Henüz çalıştırma yok/);
    served = "u1";
    act(() => useStorageUser.getState().set("u1"));
    await screen.findByText(/30 hasta/);
  });

  it("greets, lists the attention items and the last runs; the consultation card goes to the module", async () => {
    useCloudAuth.setState({ user: { id: "u1", email: "a@b.c", firstName: "Ayşe" }, hiddenBuiltinIds: [] });
    useUpdaterStore.setState({ available: { version: "1.4.0", body: null } });
    installFakeBridge({
      commands: {
        run_list: {
          value: [
            {
              run_id: "20260305_hematoloji-vizit",
              automation_id: "",
              category: null,
              started_at: null,
              finished_at: null,
              patient_count: 0,
              readable: false,
              path: "",
            },
            {
              run_id: "r2",
              automation_id: "hematoloji-vizit",
              category: "vizit",
              started_at: new Date(2026, 2, 5, 14, 7).toISOString(),
              finished_at: null,
              patient_count: 4,
              readable: true,
              path: "",
            },
          ],
        },
        artifact_run_list: { value: [] },
        automation_list: {
          value: [
            { id: "hematoloji-vizit", name: "Hematoloji vizit raporu", description: "Klinik özet", category: "vizit" },
          ],
        },
      },
    });
    const nav = vi.fn();
    render(<HomeDashboard sidecarReady onNavigate={nav} />);
    expect(screen.getByText("Hoşgeldiniz, Ayşe.")).toBeTruthy();
    expect(screen.getByText("⚠ Yeni sürüm hazır: v1.4.0")).toBeTruthy();
    await screen.findByText("Tüm raporlar →");
    const runs = screen.getByRole("region", { name: "Son çalıştırmalar" });
    expect([...runs.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "Hematoloji vizit raporu4 hasta · 05.03 14:07",
      "Hematoloji vizit raporuokunamadı",
      "Tüm raporlar →",
    ]);
    expect(screen.getByRole("region", { name: "Hızlı başlat" }).textContent).toContain("Hematoloji vizit raporu");
    await userEvent.click(screen.getByRole("button", { name: /Konsültasyon/ }));
    expect(nav).toHaveBeenCalledWith("consultation-alarm");
  });

  it("offers to start only what the workplace's pages list, each card going to its own page", async () => {
    const hidden = ["hematoloji-vizit", "yogun-bakim-vizit"];
    useCloudAuth.setState({ user: { id: "u1", email: "a@b.c" }, hiddenBuiltinIds: hidden });
    installFakeBridge({
      commands: {
        run_list: { value: [] },
        artifact_run_list: { value: [] },
        automation_list: {
          value: [
            { id: "servis-vizit", name: "Servis vizit raporu", description: "Servis", category: "vizit" },
            { id: "epikriz-akisi", name: "Epikriz akışı", description: "Özel", category: "ozel" },
          ],
        },
      },
    });
    const nav = vi.fn();
    render(<HomeDashboard sidecarReady onNavigate={nav} />);
    const quick = await screen.findByRole("region", { name: "Hızlı başlat" });
    expect([...quick.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["▶Epikriz akışıÖzel"]);
    await userEvent.click(screen.getByRole("button", { name: /Epikriz akışı/ }));
    expect(nav).toHaveBeenCalledWith("marketplace");
  });

  it("with the consultation module hidden its card shows a dash and does nothing", async () => {
    useCloudAuth.setState({ user: { id: "u1", email: "a@b.c" }, hiddenBuiltinIds: ["consultation-alarm"] });
    render(<HomeDashboard sidecarReady onNavigate={vi.fn()} />);
    await screen.findByText(/Henüz çalıştırma yok/);
    expect(screen.queryByRole("button", { name: /Konsültasyon/ })).toBeNull();
    expect(screen.getByText("Konsültasyon").nextSibling?.textContent).toBe("—");
  });
});
