// What the module's header, banner and buttons show for the state of the engine, the HBYS
// session, tracking and night duty.
import { MESSAGES } from "../hbys/authStore";
import { T } from "./texts";

// ---- header -------------------------------------------------------------------------------------

export type LightTone = "muted" | "warning" | "success";

export interface Light {
  tone: LightTone;
  text: string;
  pulse: boolean;
}

export function connectionLight(s: {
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

export function nightDutyButton(nightDuty: boolean, hasSaved: boolean): { label: string; tip: string } {
  if (!nightDuty) return { label: T.dutyOff, tip: T.dutyOffTip };
  return hasSaved
    ? { label: T.dutyOnWithAccount, tip: T.dutyOnWithAccountTip }
    : { label: T.dutyOnNoAccount, tip: T.dutyOnNoAccountTip };
}

export type Banner = "duty-off" | "no-account" | null;

/** Shown only while connected: the doctor is told what would stop the watch at night. */
export function warningBanner(connected: boolean, nightDuty: boolean, hasSaved: boolean): Banner {
  if (!connected) return null;
  if (!hasSaved) return "no-account";
  return nightDuty ? null : "duty-off";
}

export function trackingButton(enabled: boolean): { label: string; tip: string } {
  return enabled
    ? { label: T.stopTracking, tip: T.stopTrackingTip }
    : { label: T.startTracking, tip: T.startTrackingTip };
}

export function fetchNowButton(connected: boolean, tracking: boolean): { disabled: boolean; tip: string } {
  if (!connected) return { disabled: true, tip: T.fetchNowNoHbys };
  if (!tracking) return { disabled: true, tip: T.fetchNowTrackingOff };
  return { disabled: false, tip: T.fetchNowTip };
}
