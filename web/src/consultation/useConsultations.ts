// The list of the module: refresh, mark read and fetch now, and the list events of the native
// poll, which are subscribed once per page load however often the module mounts.
import { useEffect } from "react";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { listen_event } from "../shell/adapter";
import { currentTurn, isLive } from "../shell/doctorTurn";
import { events } from "../shell/events";
import { logEvent } from "./eventLogStore";
import { UNIT_SELECTION, useConsultationStore, type ConsultationState } from "./consultationStore";
import { T } from "./texts";
import type { ConsultationView } from "./types";
import { MANUAL_SESSION } from "../hbys/authStore";

const list = () => useConsultationStore.getState();

/** Reads the whole stored list from the native side; a failure goes to `error`. */
export async function refreshConsultations(): Promise<void> {
  // The list answers for the doctor who asked: after a change it is not the next doctor's.
  const turn = currentTurn();
  list().setLoading(true);
  try {
    const items = await invoke_logged<ConsultationView[]>("consultation_get_all");
    if (isLive(turn)) list().setItems(items);
  } catch (e) {
    if (isLive(turn)) list().setError(errorText(e));
  } finally {
    list().setLoading(false);
  }
}

export async function markConsultationRead(id: string, read: boolean): Promise<void> {
  try {
    await invoke_logged("consultation_mark_read", { id, read });
  } catch (e) {
    list().setError(errorText(e));
    return;
  }
  await refreshConsultations();
}

/** One fetch now; the list itself arrives with "consultation:updated". */
export async function fetchConsultationsNow(): Promise<void> {
  const { birimId, birimAdi } = UNIT_SELECTION;
  logEvent(T.fetching(birimAdi));
  try {
    const n = await invoke_logged<number>("consultation_fetch_now", { accountId: MANUAL_SESSION, birimId });
    logEvent(T.fetched(n), n > 0 ? "success" : "info");
  } catch (e) {
    logEvent(T.fetchFailed(errorText(e)), "warning");
  }
}

/** Subscribes the list events of the native poll, once per page. */
export function listenConsultationEvents(): void {
  if (list().events) return;
  useConsultationStore.setState({
    events: [
      // Sent only after the hospital system answered a poll or a fetch.
      listen_event(events.consultationUpdated, (items) => list().setFetchedItems(Array.isArray(items) ? items : [])),
      listen_event(events.consultationPolled, (p) => logEvent(T.polled(p?.pendingCount ?? 0), "info", "debug")),
      listen_event(events.consultationPollError, (p) => {
        const message = typeof p?.message === "string" ? p.message : errorText(p);
        logEvent(T.pollError(message), "warning");
        list().setError(message);
      }),
      listen_event(events.consultationPollDeferred, () => logEvent(T.pollDeferred)),
    ],
  });
}

export interface UseConsultations {
  items: ConsultationView[];
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  markRead: (id: string, read: boolean) => Promise<void>;
  fetchNow: () => Promise<void>;
  clear: ConsultationState["clear"];
  injectTestItems: (items: ConsultationView[]) => void;
}

export function useConsultations(): UseConsultations {
  const items = useConsultationStore((s) => s.items);
  const loading = useConsultationStore((s) => s.loading);
  const error = useConsultationStore((s) => s.error);
  useEffect(() => {
    listenConsultationEvents();
    void refreshConsultations();
  }, []);
  return {
    items,
    loading,
    error,
    refresh: refreshConsultations,
    markRead: markConsultationRead,
    fetchNow: fetchConsultationsNow,
    clear: list().clear,
    injectTestItems: (test) => list().setItems(test),
  };
}
