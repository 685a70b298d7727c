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

/** The light follows the session as the page header shows it: connected only while the hospital
 *  system takes its queries, never merely because the session was ours once. */
export function connectionLight(s: {
  sidecarReady: boolean;
  connected: boolean;
  connecting: boolean;
  /** The session's hospital system stopped answering (the header button says the same). */
  lost?: boolean;
  error: string | null;
}): Light {
  if (!s.sidecarReady) return { tone: "muted", text: T.lightEngineWait, pulse: false };
  if (s.lost) return { tone: "warning", text: MESSAGES.CONNECTION_LOST, pulse: false };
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

/** None while tracking is on but the HBYS is not connected: a watch that only waits has nothing
 *  to stop. */
export function trackingButton(enabled: boolean, connected: boolean): { label: string; tip: string } | null {
  if (!enabled) return { label: T.startTracking, tip: T.startTrackingTip };
  return connected ? { label: T.stopTracking, tip: T.stopTrackingTip } : null;
}

/** Whether the list shown is not what the hospital system holds now: nothing is fetched while the
 *  HBYS is not connected or tracking is off, so its waiting times are those of the last query. */
export function listIsStale(items: number, connected: boolean, tracking: boolean): boolean {
  return items > 0 && (!connected || !tracking);
}

export function fetchNowButton(connected: boolean, tracking: boolean): { disabled: boolean; tip: string } {
  if (!connected) return { disabled: true, tip: T.fetchNowNoHbys };
  if (!tracking) return { disabled: true, tip: T.fetchNowTrackingOff };
  return { disabled: false, tip: T.fetchNowTip };
}
