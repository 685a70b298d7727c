// The module screen over a fake bridge: list events, the header by state, tracking and night
// duty, the frequency dialog, the detail dialog and the event log panel.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { MANUAL_SESSION, useAuthStore } from "../hbys/authStore";
import { useProblemReportStore } from "../support/problemReportStore";
import { ConsultationAlarmModule } from "./ConsultationAlarmModule";
import { EVENT_LOG_PANEL_KEY, useEventLog } from "./eventLogStore";
import { consultation } from "../../test/consultationFixtures";
import { frequencyError, PollFrequencyDialog } from "./PollFrequencyDialog";
import { StatusBar } from "../app/StatusBar";
import { ALARM_SLOTS } from "../app/modulePages";
import { useConsultationStore, useNightDutySettings, useTrackerSettings } from "./consultationStore";
import { useStorageUser } from "../lib/storageUserStore";

let fake: FakeControl;

beforeEach(async () => {
  useProblemReportStore.getState().close();
  fake = installFakeBridge();
  fake.respond("consultation_get_all", { value: [] });
  fake.respond("consultation_stop_polling", { value: null });
  fake.respond("consultation_start_polling", { value: null });
  fake.respond("hbys_get_credentials_info", { value: { hasSaved: false, username: null } });
  fake.respond("hbys_accounts_list", { value: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

function connect() {
  act(() =>
    useAuthStore.setState({
      currentAccount: { id: MANUAL_SESSION, isManual: true },
      sessionStates: { [MANUAL_SESSION]: { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" } },
    }),
  );
}

const renderModule = (sidecarReady = true) =>
  render(
    <ConsultationAlarmModule sidecarReady={sidecarReady} active={true} onNavigate={() => {}} alarms={ALARM_SLOTS} />,
  );

const logLines = () => useEventLog.getState().entries.map((e) => e.message);

describe("ConsultationAlarmModule", () => {
  it("lists every request by waiting time, counts pending ones and shows a poll error until the next list", async () => {
    const pending = consultation({ department: "Bekleyen", status: "pending", ageMinutes: 10 });
    const accepted = consultation({ department: "Kabul", status: "accepted", ageMinutes: 90 });
    renderModule();
    connect();
    expect(await screen.findByText("Bekleyen konsültasyon yok")).toBeTruthy();
    act(() => fake.fire("consultation:updated", [pending, accepted]));
    const rows = screen.getAllByText(/^(Bekleyen|Kabul)$/).map((e) => e.textContent);
    expect(rows).toEqual(["Kabul", "Bekleyen"]);
    // The accepted request keeps its place at the top, marked as settled.
    expect(screen.getAllByText(/^(Kabul edildi|İptal edildi)$/).map((e) => e.textContent)).toEqual(["Kabul edildi"]);
    expect(screen.getByText("· 1 kayıt")).toBeTruthy();
    expect(screen.getByText("HBYS bağlantısı aktif")).toBeTruthy();

    act(() => fake.fire("consultation:poll_error", { message: "HBYS'ye ulaşılamıyor" }));
    expect(screen.getByText("HBYS bağlı — son sorgu hatalı, kayıtlar güncel olmayabilir")).toBeTruthy();
    expect(logLines()[0]).toBe("Konsültasyon sorgu hatası: HBYS'ye ulaşılamıyor");
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Sorun bildir" }));
    expect(useProblemReportStore.getState()).toMatchObject({
      isOpen: true,
      prefill: "Konsültasyon sorgusu hata veriyor: HBYS'ye ulaşılamıyor",
    });

    act(() => fake.fire("consultation:updated", [pending]));
    expect(screen.queryByText("Sorun bildir")).toBeNull();
    expect(screen.getByText("HBYS bağlantısı aktif")).toBeTruthy();
  });

  it("reading the kept list at mount claims no query; the status bar names one only after a poll", async () => {
    useTrackerSettings.setState({ enabled: true });
    fake.respond("consultation_get_all", { value: [consultation({ status: "accepted" })] });
    render(
      <>
        <ConsultationAlarmModule sidecarReady active onNavigate={() => {}} alarms={ALARM_SLOTS} />
        <StatusBar sidecarReady onNavigate={() => {}} />
      </>,
    );
    connect();
    await screen.findByText("· 0 kayıt");
    expect(useConsultationStore.getState().lastFetchedAt).toBeNull();
    const chip = () => screen.getByRole("button", { name: /^◎ Konsültasyon/ });
    expect(chip().textContent).toBe("◎ Konsültasyon");
    expect(chip().getAttribute("title")).not.toMatch(/Son sorgu/);

    act(() => fake.fire("consultation:updated", [consultation({ status: "pending", ageMinutes: 4 })]));
    expect(chip().textContent).toBe("◎ Konsültasyon: 1 bekleyen");
    expect(chip().getAttribute("title")).toMatch(/^Son sorgu \d\d:\d\d · En son konsültasyon 4 dk bekliyor$/);
  });

  it("logs polled, deferred and connection lines; listens once however often it mounts", async () => {
    const first = renderModule(false);
    first.unmount();
    renderModule(false);
    await waitFor(() => expect(fake.listenerCount("consultation:updated")).toBe(1));
    act(() => fake.fire("consultation:polled", { pendingCount: 3, at: "x" }));
    act(() => fake.fire("consultation:poll_deferred", { reason: "automation_running" }));
    act(() => fake.fire("consultation:poll_deferred", { reason: "automation_running" }));
    expect(logLines()).toEqual([
      "Vizit çalışıyor — konsültasyon sorgusu ertelendi",
      "Vizit çalışıyor — konsültasyon sorgusu ertelendi",
      "Konsültasyon sorgulandı: 3 bekleyen",
    ]);
    expect(useEventLog.getState().entries[2].channel).toBe("debug");
  });

  it("tracking: start turns night duty on, stop leaves it; fetch now only while tracking and connected", async () => {
    const user = userEvent.setup();
    useTrackerSettings.getState().setEnabled(false);
    fake.respond("consultation_fetch_now", { value: 2 });
    renderModule();
    connect();
    await waitFor(() => expect(logLines()).toContain("HBYS bağlantısı kuruldu"));
    const fetchNow = screen.getByRole("button", { name: "Şimdi Sorgula" });
    expect(fetchNow.hasAttribute("disabled")).toBe(true);
    expect(fetchNow.getAttribute("title")).toBe("Konsültasyon takibi kapalı");

    await user.click(screen.getByRole("button", { name: "Takibi başlat" }));
    expect(useTrackerSettings.getState().enabled).toBe(true);
    expect(useNightDutySettings.getState().enabled).toBe(true);
    await waitFor(() => expect(fake.callsOf("consultation_start_polling")).toHaveLength(1));

    await user.click(screen.getByRole("button", { name: "Şimdi Sorgula" }));
    await waitFor(() => expect(logLines()[0]).toBe("2 bekleyen konsültasyon"));
    expect(logLines()[1]).toBe("Sorgulanıyor: Enfeksiyon Hast. Konsültasyon...");
    expect(fake.callsOf("consultation_fetch_now")[0].args).toEqual({ accountId: "manual-session", birimId: 1529 });

    await user.click(screen.getByRole("button", { name: "Takibi durdur" }));
    expect(useTrackerSettings.getState().enabled).toBe(false);
    expect(useNightDutySettings.getState().enabled).toBe(true);
    await waitFor(() => expect(logLines()[0]).toBe("Konsültasyon takibi kapalı"));
  });

  it("the banner asks for an account, then for night duty", async () => {
    const user = userEvent.setup();
    renderModule();
    connect();
    expect(await screen.findByText("Otomatik giriş hesabı kayıtlı değil.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Nöbet" }).getAttribute("title")).toBe(
      "Nöbet modu kapalı — açmak ve otomatik giriş hesabını yönetmek için tıklayın",
    );
    await user.click(screen.getByRole("button", { name: "Otomatik girişi kur" }));
    expect(await screen.findByText("Nöbet & Otomatik Giriş")).toBeTruthy();
    fake.respond("hbys_get_credentials_info", { value: { hasSaved: true, username: "dr1" } });
    await user.click(screen.getByRole("button", { name: "Kapat" }));
    expect(await screen.findByText("Nöbet modu kapalı.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Nöbet modunu aç" }));
    expect(useNightDutySettings.getState().enabled).toBe(true);
    expect(await screen.findByRole("button", { name: "Nöbet modu" })).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("the banner is the served doctor's own: the next doctor never inherits the previous one's saved account", async () => {
    fake.respond("hbys_get_credentials_info", { value: { hasSaved: true, username: "dr1" } });
    renderModule();
    connect();
    useNightDutySettings.setState({ enabled: true });
    expect(await screen.findByRole("button", { name: "Nöbet modu" })).toBeTruthy();
    // Another doctor is served; the keychain does not answer the question for them.
    fake.respond("hbys_get_credentials_info", { error: "keychain kilitli" });
    act(() => useStorageUser.getState().set("hekim-b"));
    expect(await screen.findByRole("button", { name: "Nöbet modu · hesap yok" })).toBeTruthy();
    expect(screen.getByText("Otomatik giriş hesabı kayıtlı değil.")).toBeTruthy();
  });

  it("hidden behind another page it draws nothing but keeps polling and logging", async () => {
    const { rerender } = render(
      <ConsultationAlarmModule sidecarReady={true} active={false} onNavigate={() => {}} alarms={ALARM_SLOTS} />,
    );
    connect();
    await waitFor(() => expect(fake.callsOf("consultation_start_polling")).toHaveLength(1));
    act(() => fake.fire("consultation:poll_error", { message: "HBYS yanıt vermiyor" }));
    expect(logLines()[0]).toBe("Konsültasyon sorgu hatası: HBYS yanıt vermiyor");
    expect(screen.queryByText("Bekleyen Konsültasyonlar")).toBeNull();
    rerender(<ConsultationAlarmModule sidecarReady={true} active={true} onNavigate={() => {}} alarms={ALARM_SLOTS} />);
    expect(screen.getByText("HBYS bağlı — son sorgu hatalı, kayıtlar güncel olmayabilir")).toBeTruthy();
    expect(screen.getByText("Konsültasyon sorgu hatası: HBYS yanıt vermiyor")).toBeTruthy();
  });

  it("a session the hospital system ended reads as such at once everywhere; the watch stops when nobody logs in again", async () => {
    useTrackerSettings.setState({ enabled: true });
    useAuthStore.getState().init();
    render(
      <>
        <ConsultationAlarmModule sidecarReady active onNavigate={() => {}} alarms={ALARM_SLOTS} />
        <StatusBar sidecarReady onNavigate={() => {}} />
      </>,
    );
    connect();
    await waitFor(() => expect(fake.callsOf("consultation_start_polling")).toHaveLength(1));
    act(() =>
      fake.fire("consultation:updated", [
        consultation({ id: "K-1", status: "pending", ageMinutes: 16 }),
        consultation({ id: "K-2", status: "pending", ageMinutes: 70 }),
      ]),
    );
    const chip = () => screen.getByRole("button", { name: /^◎ Konsültasyon/ });
    expect(chip().textContent).toBe("◎ Konsültasyon: 2 bekleyen");
    expect(screen.getByText("HBYS bağlantısı aktif")).toBeTruthy();
    expect(screen.queryByText(/^Liste güncel değil/)).toBeNull();

    // The hospital system ended the session: the engine says so, the poll hears it next.
    act(() =>
      fake.fire("sidecar:session_status", {
        accountId: MANUAL_SESSION,
        state: "disconnected",
        message: "HBYS oturumu sona erdi",
      }),
    );
    expect(screen.queryByText("HBYS bağlantısı aktif")).toBeNull();
    expect(screen.getByText("HBYS bağlı değil — başlıktan giriş yapın")).toBeTruthy();
    expect(chip().textContent).toBe("◎ Konsültasyon: HBYS bağlı değil");
    expect(screen.getByText(/^Liste güncel değil — bekleme süreleri \d\d:\d\d sorgusundaki gibi$/)).toBeTruthy();
    const age = screen.getByText("70", { exact: true });
    expect(age.className).toContain("text-text-subtle");
    expect(age.className).not.toContain("text-danger");
    expect(screen.queryByRole("button", { name: "Takibi durdur" })).toBeNull();
    expect(screen.getByRole("button", { name: "Şimdi Sorgula" }).hasAttribute("disabled")).toBe(true);
    await waitFor(() => expect(logLines()).toContain("HBYS bağlantısı kesildi"));

    act(() => fake.fire("session:auth_lost", { reason: "HBYS oturumu sona erdi" }));
    expect(screen.getByText("HBYS bağlantısı kuruluyor")).toBeTruthy();
    // Nobody logs in again: the poll stops asking with a session that is gone.
    const stops = fake.callsOf("consultation_stop_polling").length;
    act(() => fake.fire("session:reauth_no_account", { error: "Kayıtlı HBYS hesabı yok (keychain boş)" }));
    expect(screen.getByText("HBYS bağlı değil — başlıktan giriş yapın")).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("consultation_stop_polling").length).toBeGreaterThan(stops));
    expect(chip().textContent).toBe("◎ Konsültasyon: HBYS bağlı değil");
  });

  it("shows the re-login chip for the watchdog's events", async () => {
    renderModule();
    await waitFor(() => expect(fake.listenerCount("session:reauth_success")).toBe(1));
    act(() => fake.fire("session:auth_lost", { reason: "x" }));
    expect(screen.getByText("Oturum düştü")).toBeTruthy();
    vi.useFakeTimers();
    act(() => fake.fire("session:reauth_success", {}));
    expect(screen.getByText("Oturum yenilendi")).toBeTruthy();
    act(() => vi.advanceTimersByTime(8000));
    expect(screen.queryByText("Oturum yenilendi")).toBeNull();
  });

  it("the detail dialog flips the read mark and closes", async () => {
    const item = consultation({
      department: "Enfeksiyon",
      requestingBranch: "Kardiyoloji",
      priority: "urgent",
      triage: "",
      requestingDept: "",
      ageMinutes: 135,
    });
    fake.respond("consultation_get_all", { value: [item] });
    fake.respond("consultation_mark_read", { value: true });
    const user = userEvent.setup();
    renderModule();
    await user.click(await screen.findByText("Enfeksiyon"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Kardiyoloji → Enfeksiyon")).toBeTruthy();
    expect(within(dialog).getAllByText("—")).toHaveLength(2);
    expect(within(dialog).getByText(/2 sa 15 dk bekledi/)).toBeTruthy();
    await user.click(within(dialog).getByRole("button", { name: "Okundu işaretle" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(fake.callsOf("consultation_mark_read")[0].args).toEqual({ id: item.id, read: true }));
  });

  it("applies a new interval from the frequency dialog, which restarts the poll", async () => {
    const user = userEvent.setup();
    renderModule();
    connect();
    await waitFor(() => expect(fake.callsOf("consultation_start_polling")).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Sıklık: ~1 dk" }));
    await user.selectOptions(screen.getByLabelText("Dakika"), "2");
    await user.selectOptions(screen.getByLabelText("Saniye"), "30");
    await user.click(screen.getByRole("button", { name: "Güncelle" }));
    expect(screen.getByRole("button", { name: "Sıklık: ~2 dk 30 sn" })).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("consultation_start_polling")).toHaveLength(2));
    expect(fake.callsOf("consultation_start_polling")[1].args.intervalSecs).toBe(150);
  });

  it("the event log panel hides debug lines, copies the visible ones and remembers its switch", async () => {
    const user = userEvent.setup();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderModule(false);
    act(() => {
      useEventLog.getState().add("görünür", "success");
      useEventLog.getState().add("ayrıntı", "info", "debug");
    });
    expect(screen.getByText("(+1 dev)")).toBeTruthy();
    expect(screen.queryByText("ayrıntı")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Kopyala" }));
    expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/^\d\d:\d\d:\d\d \[success\] görünür$/));
    expect(await screen.findByText("Kopyalandı ✓")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Geliştirici" }));
    expect(screen.getByText("ayrıntı")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(EVENT_LOG_PANEL_KEY)!)).toEqual({ height: 200, showDebug: true });
    await user.click(screen.getByRole("button", { name: "Temizle" }));
    expect(screen.getByText("Henüz olay yok.")).toBeTruthy();
  });
});

describe("PollFrequencyDialog", () => {
  it.each([
    [14, "En az 15 saniye olmalı."],
    [15, null],
    [600, null],
    [605, "En çok 10 dakika olabilir."],
  ])("a total of %s s: %s", (total, refusal) => expect(frequencyError(total)).toBe(refusal));

  it.each([
    [0, 10, null, "En az 15 saniye olmalı."],
    [10, 5, null, "En çok 10 dakika olabilir."],
    [10, 0, 600, null],
    [0, 15, 15, null],
  ])("%s min %s s: applies %s, refuses with %s", async (minutes, seconds, applied, refusal) => {
    const user = userEvent.setup();
    const onApply = vi.fn();
    const onClose = vi.fn();
    render(<PollFrequencyDialog intervalSecs={60} onApply={onApply} onClose={onClose} />);
    expect(screen.getByText(/Sunucuya/).textContent).toBe(
      "Konsültasyonlar ne sıklıkla sorgulansın? Sunucuya ±%10 rastgele kayma ile sorulur (en az 15 sn, en çok 10 dk).",
    );
    await user.selectOptions(screen.getByLabelText("Dakika"), String(minutes));
    await user.selectOptions(screen.getByLabelText("Saniye"), String(seconds));
    const apply = screen.getByRole("button", { name: "Güncelle" });
    if (refusal) {
      expect(screen.getByRole("alert").textContent).toBe(refusal);
      expect(apply.hasAttribute("disabled")).toBe(true);
    } else {
      expect(screen.queryByRole("alert")).toBeNull();
      await user.click(apply);
      expect(onApply).toHaveBeenCalledWith(applied);
      expect(onClose).toHaveBeenCalled();
    }
  });

  it.each([
    [60, "1", "0"],
    [7, "0", "5"],
    [125, "2", "5"],
    [600, "10", "0"],
  ])("a stored %s s presets %s min %s s", (secs, m, s) => {
    render(<PollFrequencyDialog intervalSecs={secs} onApply={() => {}} onClose={() => {}} />);
    expect((screen.getByLabelText("Dakika") as HTMLSelectElement).value).toBe(m);
    expect((screen.getByLabelText("Saniye") as HTMLSelectElement).value).toBe(s);
  });
});
