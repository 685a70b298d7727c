// The consultation tracking status as the status bar and the home page show it, from the
// consultation module's stores and the HBYS session.
import { useMemo } from "react";
import { useHbysSummary } from "../hbys/authStore";
import { useConsultationStore, useTrackerSettings } from "../consultation/stores";
import type { ConsultationView } from "../consultation/types";
import { consultation_tracking_status, type ConsultationTracking } from "./navigation";

export interface ConsultationTrackingView {
  status: ConsultationTracking;
  error: string | null;
  lastFetchedAt: number | null;
  /** The shortest wait among pending requests, in minutes; null without any. */
  oldestPendingMinutes: number | null;
}

export function tracking_view(input: {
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
    () => tracking_view({ enabled, hbysConnected: connected, items, error, lastFetchedAt }),
    [enabled, connected, items, error, lastFetchedAt],
  );
}
