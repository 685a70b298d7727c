// The consultation watch as the status bar and the home page show it.
import { useHbysSummary } from "../hbys/authStore";
import { consultation_status_label, consultation_tracking_status, type ConsultationTracking } from "../app/navigation";
import { pending_count, useConsultationStore, useTrackerSettings } from "./stores";

export { usePendingCount } from "./stores";

/** Tracking on or off, and what the last fetch said. */
export function useConsultationTracking(): ConsultationTracking {
  const enabled = useTrackerSettings((s) => s.enabled);
  const hbysConnected = useHbysSummary().connected;
  const lastFetchedAt = useConsultationStore((s) => s.lastFetchedAt);
  const lastError = useConsultationStore((s) => s.error);
  const pending = useConsultationStore((s) => pending_count(s.items));
  return consultation_tracking_status({
    enabled,
    hbysConnected,
    lastFetchAt: lastFetchedAt === null ? null : new Date(lastFetchedAt).toISOString(),
    lastError,
    pending,
  });
}

/** The status bar's short text ("3 bekleyen", "Takip kapalı", ...). */
export function useConsultationStatusLabel(): string {
  return consultation_status_label(useConsultationTracking());
}
