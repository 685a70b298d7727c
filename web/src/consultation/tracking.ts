// The consultation tracking status and its label as the status bar and the home page show them,
// from the consultation module's stores and the HBYS session.
import { useMemo } from "react";
import { useHbysSummary } from "../hbys/authStore";
import { useConsultationStore, useTrackerSettings } from "./consultationStore";
import type { ConsultationView } from "./types";

// "not-started" is tracking that is on (the module offers to stop it) and has not fetched yet,
// most often because the HBYS session is not open yet (after a restart): never "no tracking".
export type ConsultationTracking =
  | { kind: "off" }
  | { kind: "not-started"; waitingForHbys: boolean }
  | { kind: "error" }
  | { kind: "known"; pending: number; stale: boolean };

export function consultation_tracking_status(input: {
  enabled: boolean;
  hbysConnected: boolean;
  lastFetchAt: string | null;
  lastError: string | null;
  pending: number;
}): ConsultationTracking {
  if (!input.enabled) return { kind: "off" };
  if (input.lastFetchAt) return { kind: "known", pending: input.pending, stale: !input.hbysConnected };
  if (input.lastError) return { kind: "error" };
  return { kind: "not-started", waitingForHbys: !input.hbysConnected };
}

export function consultation_status_label(s: ConsultationTracking): string {
  switch (s.kind) {
    case "off":
      return "Takip kapalı";
    case "not-started":
      return s.waitingForHbys ? "HBYS bekleniyor" : "Sorgulanıyor…";
    case "error":
      return "Bağlanamadı";
    case "known":
      if (s.pending > 0) return `${s.pending} bekleyen`;
      return s.stale ? "Bağlantı yok" : "Bekleyen yok";
  }
}

export interface ConsultationTrackingView {
  status: ConsultationTracking;
  error: string | null;
  lastFetchedAt: number | null;
  /** The shortest wait among pending requests, in minutes; null without any. */
  oldestPendingMinutes: number | null;
}

export function trackingView(input: {
  enabled: boolean;
  hbysConnected: boolean;
  items: readonly ConsultationView[];
  error: string | null;
  lastFetchedAt: number | null;
}): ConsultationTrackingView {
  const pending = input.items.filter((c) => c.status === "pending");
  return {
    status: consultation_tracking_status({
      enabled: input.enabled,
      hbysConnected: input.hbysConnected,
      lastFetchAt: input.lastFetchedAt === null ? null : new Date(input.lastFetchedAt).toISOString(),
      lastError: input.error,
      pending: pending.length,
    }),
    error: input.error,
    lastFetchedAt: input.lastFetchedAt,
    oldestPendingMinutes: pending.length ? Math.min(...pending.map((c) => c.ageMinutes)) : null,
  };
}

export function useConsultationTracking(): ConsultationTrackingView {
  const enabled = useTrackerSettings((s) => s.enabled);
  const { connected } = useHbysSummary();
  const items = useConsultationStore((s) => s.items);
  const error = useConsultationStore((s) => s.error);
  const lastFetchedAt = useConsultationStore((s) => s.lastFetchedAt);
  return useMemo(
    () => trackingView({ enabled, hbysConnected: connected, items, error, lastFetchedAt }),
    [enabled, connected, items, error, lastFetchedAt],
  );
}
