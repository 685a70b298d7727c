// What the module's header, banner and buttons show for the state of the engine, the HBYS
// session, tracking and night duty; and the re-login status of the silent re-login watchdog.
import { create } from "zustand";
import { MESSAGES } from "../hbys/authStore";
import { log_event, type EventSeverity } from "./eventLog";
import { T } from "./texts";

// ---- header -------------------------------------------------------------------------------------

export type LightTone = "muted" | "warning" | "success";

export interface Light {
  tone: LightTone;
  text: string;
  pulse: boolean;
}

export function connection_light(s: {
  sidecarReady: boolean;
  connected: boolean;
  connecting: boolean;
  /** The session's hospital system stopped answering (the header button says the same). */
  lost?: boolean;
  error: string | null;
}): Light {
  if (!s.sidecarReady) return { tone: "muted", text: T.lightEngineWait, pulse: false };
  if (s.connected && s.lost) return { tone: "warning", text: MESSAGES.CONNECTION_LOST, pulse: false };
  if (s.connected && s.error) return { tone: "warning", text: T.lightStale, pulse: false };
  if (s.connected) return { tone: "success", text: T.lightConnected, pulse: false };
  if (s.connecting) return { tone: "warning", text: T.lightConnecting, pulse: true };
  return { tone: "warning", text: T.lightDisconnected, pulse: false };
}

export function night_duty_button(nightDuty: boolean, hasSaved: boolean): { label: string; tip: string } {
  if (!nightDuty) return { label: T.dutyOff, tip: T.dutyOffTip };
  return hasSaved
    ? { label: T.dutyOnWithAccount, tip: T.dutyOnWithAccountTip }
    : { label: T.dutyOnNoAccount, tip: T.dutyOnNoAccountTip };
}

export type Banner = "duty-off" | "no-account" | null;

/** Shown only while connected: the doctor is told what would stop the watch at night. */
export function warning_banner(connected: boolean, nightDuty: boolean, hasSaved: boolean): Banner {
  if (!connected) return null;
  if (!hasSaved) return "no-account";
  return nightDuty ? null : "duty-off";
}

export function tracking_button(enabled: boolean): { label: string; tip: string } {
  return enabled
    ? { label: T.stopTracking, tip: T.stopTrackingTip }
    : { label: T.startTracking, tip: T.startTrackingTip };
}

export function fetch_now_button(connected: boolean, tracking: boolean): { disabled: boolean; tip: string } {
  if (!connected) return { disabled: true, tip: T.fetchNowNoHbys };
  if (!tracking) return { disabled: true, tip: T.fetchNowTrackingOff };
  return { disabled: false, tip: T.fetchNowTip };
}

// ---- re-login status ----------------------------------------------------------------------------

export type ReloginStatus =
  "lost" | "running" | "success" | "failed" | "exhausted" | "credential" | "doctors_unavailable";

export interface ReloginInfo {
  event: string;
  status: ReloginStatus;
  line: string;
  severity: EventSeverity;
  icon: string;
  text: string;
  tone: "warning" | "success" | "danger";
}

export const RELOGIN: readonly ReloginInfo[] = [
  {
    event: "session:auth_lost",
    status: "lost",
    line: "HBYS oturumu düştü, yeniden bağlanılıyor...",
    severity: "warning",
    icon: "↻",
    text: "Oturum düştü",
    tone: "warning",
  },
  {
    event: "session:reauth_started",
    status: "running",
    line: "Sessiz yeniden giriş başladı",
    severity: "info",
    icon: "↻",
    text: "Yeniden bağlanılıyor",
    tone: "warning",
  },
  {
    event: "session:reauth_success",
    status: "success",
    line: "HBYS oturumu yenilendi",
    severity: "success",
    icon: "✓",
    text: "Oturum yenilendi",
    tone: "success",
  },
  {
    event: "session:reauth_failed",
    status: "failed",
    line: "Yeniden giriş başarısız, tekrar denenecek",
    severity: "warning",
    icon: "⚠",
    text: "Yeniden deniyor",
    tone: "warning",
  },
  {
    event: "session:reauth_exhausted",
    status: "exhausted",
    line: "Yeniden giriş hakkı tükendi — manuel oturum gerek",
    severity: "warning",
    icon: "✕",
    text: "Yeniden bağlanılamadı",
    tone: "danger",
  },
  {
    event: "session:reauth_credential_error",
    status: "credential",
    line: "Kimlik reddedildi (şifre/kilit) — manuel oturum gerek",
    severity: "warning",
    icon: "✕",
    text: "Kimlik hatası — manuel giriş gerek",
    tone: "danger",
  },
  {
    event: "session:reauth_doctors_unavailable",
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
const PASSING: ReadonlySet<ReloginStatus> = new Set(["success", "failed", "exhausted"]);

export const relogin_info = (status: ReloginStatus): ReloginInfo => RELOGIN.find((r) => r.status === status)!;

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
    log_event(info.line, info.severity);
  },
  reset: () => {
    const old = get().timer;
    if (old !== null) clearTimeout(old);
    set({ status: null, setAt: null, seq: 0, timer: null });
  },
}));
