// Header, banner and buttons by state; the re-login status with its timers; the polling steps.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { MANUAL_SESSION, useAuthStore } from "../hbys/authStore";
import { useEventLog } from "./eventLogStore";
import { connectionLight, fetchNowButton, listIsStale, nightDutyButton, trackingButton, warningBanner } from "./status";
import { RELOGIN_CLEAR_MS, reloginInfo, useReloginStatus } from "./reloginStore";
import { useConsultationStore, useTrackerSettings } from "./consultationStore";
import { applyPolling, useConsultationPolling } from "./useConsultationPolling";

let fake: FakeControl;

beforeEach(async () => {
  fake = installFakeBridge();
  fake.respond("consultation_stop_polling", { value: null });
  fake.respond("consultation_start_polling", { value: null });
});

afterEach(() => {
  vi.useRealTimers();
});

const messages = () => useEventLog.getState().entries.map((e) => [e.message, e.severity]);

describe("header light", () => {
  const base = { sidecarReady: true, connected: false, connecting: false, error: null as string | null };
  it.each([
    [{ sidecarReady: false, connected: true }, "muted", "Nuvak motoru bekleniyor", false],
    [
      { connected: true, error: "HBYS_UNREACHABLE" },
      "warning",
      "HBYS bağlı — son sorgu hatalı, kayıtlar güncel olmayabilir",
      false,
    ],
    [{ connected: true }, "success", "HBYS bağlantısı aktif", false],
    [
      { lost: true, error: "HBYS_UNREACHABLE" },
      "warning",
      "HBYS bağlantısı koptu — ağ erişimini kaybettiniz. Ağ gelince otomatik bağlanır.",
      false,
    ],
    [{ connecting: true }, "warning", "HBYS bağlantısı kuruluyor", true],
    [{ error: "eski hata" }, "warning", "HBYS bağlı değil — başlıktan giriş yapın", false],
    [{}, "warning", "HBYS bağlı değil — başlıktan giriş yapın", false],
  ])("%j → %s %s", (over, tone, text, pulse) => {
    expect(connectionLight({ ...base, ...over })).toEqual({ tone, text, pulse });
  });
});

describe("night-duty button, banner, tracking and fetch-now buttons", () => {
  it.each([
    [true, true, "Nöbet modu", "Nöbet modu açık: uyku engellendi, oturum düşerse sessiz re-auth"],
    [
      true,
      false,
      "Nöbet modu · hesap yok",
      "Nöbet modu açık ama otomatik giriş hesabı yok — oturum düşerse yeniden bağlanamaz. Tıklayıp hesap ekleyin.",
    ],
    [false, true, "Nöbet", "Nöbet modu kapalı — açmak ve otomatik giriş hesabını yönetmek için tıklayın"],
    [false, false, "Nöbet", "Nöbet modu kapalı — açmak ve otomatik giriş hesabını yönetmek için tıklayın"],
  ])("night duty %s, saved account %s: %s", (duty, saved, label, tip) => {
    expect(nightDutyButton(duty, saved)).toEqual({ label, tip });
  });

  it.each([
    [false, false, false, null],
    [false, true, true, null],
    [true, true, true, null],
    [true, false, true, "duty-off"],
    [true, true, false, "no-account"],
    [true, false, false, "no-account"],
  ])("connected %s, night duty %s, saved %s: banner %s", (connected, duty, saved, banner) => {
    expect(warningBanner(connected, duty, saved)).toBe(banner);
  });

  it.each([
    [true, true, { label: "Takibi durdur", tip: "Konsültasyon takibini durdur" }],
    // A watch that only waits for the HBYS has nothing to stop.
    [true, false, null],
    [false, true, { label: "Takibi başlat", tip: "Konsültasyon takibini başlat (nöbet modu otomatik açılır)" }],
    [false, false, { label: "Takibi başlat", tip: "Konsültasyon takibini başlat (nöbet modu otomatik açılır)" }],
  ])("tracking %s, connected %s", (on, connected, button) => expect(trackingButton(on, connected)).toEqual(button));

  it.each([
    [0, false, true, false],
    [3, true, true, false],
    [3, false, true, true],
    [3, true, false, true],
  ])("%i items, connected %s, tracking %s: stale %s", (items, connected, tracking, stale) =>
    expect(listIsStale(items, connected, tracking)).toBe(stale),
  );

  it.each([
    [false, true, true, "HBYS bağlantısı yok"],
    [true, false, true, "Konsültasyon takibi kapalı"],
    [false, false, true, "HBYS bağlantısı yok"],
    [true, true, false, "Şimdi sorgula"],
  ])("connected %s, tracking %s: disabled %s (%s)", (connected, tracking, disabled, tip) => {
    expect(fetchNowButton(connected, tracking)).toEqual({ disabled, tip });
  });
});

describe("re-login status", () => {
  it.each([
    [
      "session:auth_lost",
      "lost",
      "HBYS oturumu hastane tarafından sonlandırıldı",
      "warning",
      false,
      "↻ Oturum düştü warning",
    ],
    [
      "session:reauth_started",
      "running",
      "Sessiz yeniden giriş başladı",
      "info",
      false,
      "↻ Yeniden bağlanılıyor warning",
    ],
    ["session:reauth_success", "success", "HBYS oturumu yenilendi", "success", true, "✓ Oturum yenilendi success"],
    [
      "session:reauth_failed",
      "failed",
      "Yeniden giriş başarısız, tekrar denenecek",
      "warning",
      true,
      "⚠ Yeniden deniyor warning",
    ],
    [
      "session:reauth_exhausted",
      "exhausted",
      "Yeniden giriş hakkı tükendi — manuel oturum gerek",
      "warning",
      true,
      "✕ Yeniden bağlanılamadı danger",
    ],
    [
      "session:reauth_no_account",
      "no_account",
      "Kayıtlı otomatik giriş hesabı yok — yeniden giriş denenmedi, manuel oturum gerek",
      "warning",
      true,
      "⚠ Otomatik giriş hesabı yok warning",
    ],
    [
      "session:reauth_credential_error",
      "credential",
      "Kimlik reddedildi (şifre/kilit) — manuel oturum gerek",
      "warning",
      false,
      "✕ Kimlik hatası — manuel giriş gerek danger",
    ],
    [
      "session:reauth_doctors_unavailable",
      "doctors_unavailable",
      "Tüm nöbetçi doktorlar bugün uygun değil (izinli) — sonra tekrar denenecek",
      "warning",
      false,
      "↻ Nöbetçi doktorlar uygun değil warning",
    ],
  ] as const)(
    "%s: status %s, line %j (%s), clears after 8 s: %s, chip %s",
    (event, status, line, severity, clears, chip) => {
      vi.useFakeTimers();
      useReloginStatus.getState().apply(event);
      expect(useReloginStatus.getState().status).toBe(status);
      const info = reloginInfo(status);
      expect(`${info.icon} ${info.text} ${info.tone}`).toBe(chip);
      expect(messages()).toEqual([[line, severity]]);
      vi.advanceTimersByTime(RELOGIN_CLEAR_MS - 1);
      expect(useReloginStatus.getState().status).toBe(status);
      vi.advanceTimersByTime(1);
      expect(useReloginStatus.getState().status).toBe(clears ? null : status);
      vi.advanceTimersByTime(60_000);
      expect(useReloginStatus.getState().status).toBe(clears ? null : status);
    },
  );

  it("a newer status is never cleared by an older status's timer", () => {
    vi.useFakeTimers();
    const apply = useReloginStatus.getState().apply;
    apply("session:reauth_failed");
    vi.advanceTimersByTime(5000);
    apply("session:reauth_started");
    vi.advanceTimersByTime(5000);
    expect(useReloginStatus.getState().status).toBe("running");
    apply("session:reauth_success");
    vi.advanceTimersByTime(RELOGIN_CLEAR_MS - 100);
    apply("session:reauth_exhausted");
    vi.advanceTimersByTime(200);
    expect(useReloginStatus.getState().status).toBe("exhausted");
    vi.advanceTimersByTime(RELOGIN_CLEAR_MS);
    expect(useReloginStatus.getState().status).toBeNull();
  });

  it("credential_error stays until the next session event", () => {
    vi.useFakeTimers();
    useReloginStatus.getState().apply("session:reauth_credential_error");
    vi.advanceTimersByTime(3_600_000);
    expect(useReloginStatus.getState().status).toBe("credential");
    useReloginStatus.getState().apply("session:auth_lost");
    expect(useReloginStatus.getState().status).toBe("lost");
  });
});

describe("polling steps", () => {
  const inputs = {
    connected: true,
    birimId: 1529,
    birimAdi: "Enfeksiyon Hast. Konsültasyon",
    enabled: true,
    intervalSecs: 45,
  };
  it.each([
    ["tracking off", { enabled: false }, ["consultation_stop_polling"], [["Konsültasyon takibi kapalı", "info"]]],
    ["no session", { connected: false }, ["consultation_stop_polling"], []],
    [
      "on with a session",
      {},
      ["consultation_start_polling"],
      [["Periyodik takip başladı: Enfeksiyon Hast. Konsültasyon (~45sn)", "success"]],
    ],
    [
      "an empty unit name",
      { birimAdi: "" },
      ["consultation_start_polling"],
      [["Periyodik takip başladı: Birim 1529 (~45sn)", "success"]],
    ],
  ])("%s", async (_name, over, cmds, lines) => {
    await applyPolling({ ...inputs, ...over });
    expect(fake.calls.map((c) => c.cmd)).toEqual(cmds);
    expect(messages()).toEqual(lines);
  });

  it("sends the start with the manual session, unit and interval; a failure is a warning", async () => {
    fake.respond("consultation_start_polling", { error: "consultation service is not running" });
    fake.respond("consultation_stop_polling", { error: "stop failed" });
    await applyPolling(inputs);
    expect(fake.callsOf("consultation_start_polling")[0].args).toEqual({
      accountId: "manual-session",
      birimId: 1529,
      intervalSecs: 45,
    });
    expect(messages()).toEqual([["Polling başlatılamadı: consultation service is not running", "warning"]]);
    await applyPolling({ ...inputs, connected: false });
    expect(messages()).toHaveLength(1);
  });

  it("a slow stop of an earlier run never lands after the newer start", async () => {
    useAuthStore.setState({ currentAccount: { id: MANUAL_SESSION, isManual: true } });
    const { unmount } = renderHook(() => useConsultationPolling());
    await act(() => useConsultationStore.getState().pollChain);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["consultation_start_polling"]);

    // The interval changes: the cleanup's stop is held back by the native side.
    const heldStop = fake.defer("consultation_stop_polling");
    act(() => useTrackerSettings.getState().setIntervalSecs(120));
    await vi.waitFor(() => expect(fake.callsOf("consultation_stop_polling")).toHaveLength(1));
    await Promise.resolve();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["consultation_start_polling", "consultation_stop_polling"]);

    heldStop.resolve(null);
    await vi.waitFor(() => expect(fake.callsOf("consultation_start_polling")).toHaveLength(2));
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      "consultation_start_polling",
      "consultation_stop_polling",
      "consultation_start_polling",
    ]);
    expect(fake.callsOf("consultation_start_polling")[1].args.intervalSecs).toBe(120);

    // The session goes: the cleanup's stop, then the run's own stop, and no start.
    act(() => useAuthStore.setState({ currentAccount: null }));
    await vi.waitFor(() => expect(fake.callsOf("consultation_stop_polling")).toHaveLength(3));
    unmount();
    await vi.waitFor(() => expect(fake.callsOf("consultation_stop_polling")).toHaveLength(4));
    expect(fake.callsOf("consultation_start_polling")).toHaveLength(2);
    expect(fake.calls.at(-1)!.cmd).toBe("consultation_stop_polling");
  });
});
