// The consultation tracking status and its label as the status bar and the home page show them,
// from the consultation module's stores and the HBYS session.
import { useMemo } from "react";
import { useHbysSummary } from "../hbys/authStore";
import { useConsultationStore, useTrackerSettings } from "./consultationStore";
import type { ConsultationView } from "./types";

// Tracking that is on while the HBYS is not connected fetches nothing, whatever it fetched before:
// "no-hbys", in the module's own words, and no count that would read as current. "not-started"
// is tracking with a session that has not fetched yet.
export type ConsultationTracking =
  | { kind: "off" }
  | { kind: "no-hbys" }
  | { kind: "not-started" }
  | { kind: "error" }
  | { kind: "known"; pending: number };

export function consultation_tracking_status(input: {
  enabled: boolean;
  hbysConnected: boolean;
  lastFetchAt: string | null;
  lastError: string | null;
  pending: number;
}): ConsultationTracking {
  if (!input.enabled) return { kind: "off" };
  if (!input.hbysConnected) return { kind: "no-hbys" };
  if (input.lastFetchAt) return { kind: "known", pending: input.pending };
  if (input.lastError) return { kind: "error" };
  return { kind: "not-started" };
}

/** The module's words for tracking without a session, in short where a label has no room. */
export const NO_HBYS_LABEL = "HBYS bağlı değil";

export function consultation_status_label(s: ConsultationTracking): string {
  switch (s.kind) {
    case "off":
      return "Takip kapalı";
    case "no-hbys":
      return NO_HBYS_LABEL;
    case "not-started":
      return "Sorgulanıyor…";
    case "error":
      return "Bağlanamadı";
    case "known":
      return s.pending > 0 ? `${s.pending} bekleyen` : "Bekleyen yok";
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
