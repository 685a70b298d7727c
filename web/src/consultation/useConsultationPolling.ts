// Starts and stops the native poll as tracking, the HBYS session, the unit and the interval
// change. Every stop and start goes through the list store's one promise chain in the order the
// effect ran, so a slow stop of an earlier run can never land after the start of the next one
// (tracking would show "on" while nothing polls).
import { useEffect } from "react";
import { MANUAL_SESSION, useAuthStore } from "../hbys/authStore";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { logEvent } from "./eventLogStore";
import { UNIT_SELECTION, useConsultationStore, useIntervalSecs, useTrackingEnabled } from "./consultationStore";
import { T } from "./texts";

/** Runs `step` after every step queued before it has finished. */
const enqueue = (step: () => Promise<void>) => useConsultationStore.getState().enqueuePoll(step);

async function stopQuietly(): Promise<void> {
  try {
    await invoke_logged("consultation_stop_polling");
  } catch {
    /* a failed stop is ignored: the next start replaces the poll anyway */
  }
}

export interface PollingInputs {
  connected: boolean;
  birimId: number;
  birimAdi: string;
  enabled: boolean;
  intervalSecs: number;
}

/** One run of the steps for the current inputs. */
export async function applyPolling(p: PollingInputs): Promise<void> {
  if (!p.enabled) {
    await stopQuietly();
    logEvent(T.trackingOff);
    return;
  }
  if (!p.connected) {
    await stopQuietly();
    return;
  }
  try {
    await invoke_logged("consultation_start_polling", {
      accountId: MANUAL_SESSION,
      birimId: p.birimId,
      intervalSecs: p.intervalSecs,
    });
    logEvent(T.pollStarted(p.birimAdi || T.unitFallback(p.birimId), p.intervalSecs), "success");
  } catch (e) {
    logEvent(T.pollStartFailed(errorText(e)), "warning");
  }
}

export function useConsultationPolling(): void {
  const connected = useAuthStore((s) => s.currentAccount?.id === MANUAL_SESSION);
  const enabled = useTrackingEnabled();
  const intervalSecs = useIntervalSecs();
  const { birimId, birimAdi } = UNIT_SELECTION;
  useEffect(() => {
    enqueue(() => applyPolling({ connected, birimId, birimAdi, enabled, intervalSecs }));
    return () => enqueue(stopQuietly);
  }, [connected, birimId, birimAdi, enabled, intervalSecs]);
}
