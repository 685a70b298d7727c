// What the main frame does for the consultation watch, from any page: it pushes night duty to the
// native side (once at start and on every change) and tries the start-up automatic login whenever
// the engine is ready, night duty is on and a cloud user is signed in. It also names the watch
// for problem reports.
//
// The hospital accounts live in the storage user's folder, so the login waits until the native
// side serves the signed-in user: before that it would read no account, or another user's.
import { useEffect } from "react";
import { useStorageUser } from "../lib/storageUserStore";
import { useAuthStore } from "../hbys/authStore";
import { invoke_logged } from "../lib/ipc";
import { setClientStateSources } from "../support/problemReportStore";
import { pendingCount, useConsultationStore, useNightDutyEnabled, useNightDutySettings } from "./consultationStore";

export const NIGHT_DUTY_PUSH_FAILED = "[night-duty] uyku engelleme durumu backend'e yazılamadı";

/** The consultation part of a problem report's client state. */
export function registerConsultationReportSources(): void {
  setClientStateSources({
    consultation: () => {
      const s = useConsultationStore.getState();
      return { lastFetchAt: s.lastFetchedAt, error: s.error, pending: pendingCount(s.items) };
    },
    nightDuty: () => useNightDutySettings.getState().enabled,
  });
}

export function useConsultationShell(sidecarReady: boolean, userId: string | null): void {
  const nightDuty = useNightDutyEnabled();
  const served = useStorageUser((s) => s.userId);

  useEffect(() => {
    registerConsultationReportSources();
  }, []);

  useEffect(() => {
    invoke_logged("consultation_set_night_duty", { enabled: nightDuty }).catch((e) =>
      console.warn(NIGHT_DUTY_PUSH_FAILED, e),
    );
  }, [nightDuty]);

  useEffect(() => {
    if (sidecarReady && nightDuty && userId !== null && served === userId)
      void useAuthStore.getState().startupAutoLogin(userId);
  }, [sidecarReady, nightDuty, userId, served]);
}
