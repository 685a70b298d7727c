// What the main frame does for the consultation watch, from any page: it serves the signed-in
// doctor's own night duty, pushes it to the native side (once at start and on every change, so a
// change of doctor stops the duty of the one who left without touching their stored choice) and tries the start-up automatic login whenever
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
  const dutyOwner = useNightDutySettings((s) => s.userId);
  const served = useStorageUser((s) => s.userId);

  useEffect(() => {
    useNightDutySettings.getState().forDoctor(userId);
  }, [userId]);

  useEffect(() => {
    registerConsultationReportSources();
  }, []);

  useEffect(() => {
    invoke_logged("consultation_set_night_duty", { enabled: nightDuty }).catch((e) =>
      console.warn(NIGHT_DUTY_PUSH_FAILED, e),
    );
  }, [nightDuty]);

  useEffect(() => {
    if (sidecarReady && nightDuty && userId !== null && dutyOwner === userId && served === userId)
      void useAuthStore.getState().startupAutoLogin(userId);
  }, [sidecarReady, nightDuty, dutyOwner, userId, served]);
}
