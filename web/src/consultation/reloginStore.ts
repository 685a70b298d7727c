// The re-login status of the silent re-login watchdog: one status per session event, its
// event-log line, and the clear of the passing outcomes.
import { create } from "zustand";
import { events, type EventName } from "../shell/events";
import { logEvent, type EventSeverity } from "./eventLogStore";
import { forgetAtChange } from "../shell/doctorTurn";

export type ReloginStatus =
  "lost" | "running" | "success" | "failed" | "exhausted" | "no_account" | "credential" | "doctors_unavailable";

export interface ReloginInfo {
  event: EventName;
  status: ReloginStatus;
  line: string;
  severity: EventSeverity;
  icon: string;
  text: string;
  tone: "warning" | "success" | "danger";
}

export const RELOGIN: readonly ReloginInfo[] = [
  {
    event: events.sessionAuthLost,
    status: "lost",
    // Whether a re-login follows is said by the next event: with no account saved none does.
    line: "HBYS oturumu hastane tarafından sonlandırıldı",
    severity: "warning",
    icon: "↻",
    text: "Oturum düştü",
    tone: "warning",
  },
  {
    event: events.sessionReauthStarted,
    status: "running",
    line: "Sessiz yeniden giriş başladı",
    severity: "info",
    icon: "↻",
    text: "Yeniden bağlanılıyor",
    tone: "warning",
  },
  {
    event: events.sessionReauthSuccess,
    status: "success",
    line: "HBYS oturumu yenilendi",
    severity: "success",
    icon: "✓",
    text: "Oturum yenilendi",
    tone: "success",
  },
  {
    event: events.sessionReauthFailed,
    status: "failed",
    line: "Yeniden giriş başarısız, tekrar denenecek",
    severity: "warning",
    icon: "⚠",
    text: "Yeniden deniyor",
    tone: "warning",
  },
  {
    event: events.sessionReauthExhausted,
    status: "exhausted",
    line: "Yeniden giriş hakkı tükendi — manuel oturum gerek",
    severity: "warning",
    icon: "✕",
    text: "Yeniden bağlanılamadı",
    tone: "danger",
  },
  {
    event: events.sessionReauthNoAccount,
    status: "no_account",
    line: "Kayıtlı otomatik giriş hesabı yok — yeniden giriş denenmedi, manuel oturum gerek",
    severity: "warning",
    icon: "⚠",
    text: "Otomatik giriş hesabı yok",
    tone: "warning",
  },
  {
    event: events.sessionReauthCredentialError,
    status: "credential",
    line: "Kimlik reddedildi (şifre/kilit) — manuel oturum gerek",
    severity: "warning",
    icon: "✕",
    text: "Kimlik hatası — manuel giriş gerek",
    tone: "danger",
  },
  {
    event: events.sessionReauthDoctorsUnavailable,
    status: "doctors_unavailable",
    line: "Tüm nöbetçi doktorlar bugün uygun değil (izinli) — sonra tekrar denenecek",
    severity: "warning",
    icon: "↻",
    text: "Nöbetçi doktorlar uygun değil",
    tone: "warning",
  },
];

export const RELOGIN_CLEAR_MS = 8000;
/** Outcomes that speak for a moment only; the others stay until the next session event. */
const PASSING: ReadonlySet<ReloginStatus> = new Set(["success", "failed", "exhausted", "no_account"]);

export const reloginInfo = (status: ReloginStatus): ReloginInfo => RELOGIN.find((r) => r.status === status)!;

export interface ReloginState {
  status: ReloginStatus | null;
  /** When the status was set (ms since the epoch). */
  setAt: number | null;
  /** Raised with every status: a timer clears only the status it was started for. */
  seq: number;
  timer: ReturnType<typeof setTimeout> | null;
  /** One session event: the status, its event-log line and, for passing outcomes, the clear. */
  apply: (event: string) => void;
  reset: () => void;
}

export const useReloginStatus = create<ReloginState>()((set, get) => ({
  status: null,
  setAt: null,
  seq: 0,
  timer: null,
  apply: (event) => {
    const info = RELOGIN.find((r) => r.event === event);
    if (!info) return;
    const old = get().timer;
    if (old !== null) clearTimeout(old);
    const seq = get().seq + 1;
    let timer: ReturnType<typeof setTimeout> | null = null;
    if (PASSING.has(info.status)) {
      timer = setTimeout(() => {
        if (get().seq === seq) set({ status: null, setAt: null, timer: null });
      }, RELOGIN_CLEAR_MS);
    }
    set({ status: info.status, setAt: Date.now(), seq, timer });
    logEvent(info.line, info.severity);
  },
  reset: () => {
    const old = get().timer;
    if (old !== null) clearTimeout(old);
    set({ status: null, setAt: null, seq: 0, timer: null });
  },
}));
forgetAtChange(() => useReloginStatus.getState().reset());
