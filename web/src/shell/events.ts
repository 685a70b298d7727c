// Every event name the native side emits or grants, with the payload it carries: the web's half
// of the one event table (the native half is src/core/events.hpp; events.test.ts keeps the two
// in line). Engine messages passed on as "sidecar:" + their type are named where they are used.
import type { AlarmState } from "../alarms/types";
import type { ConsultationView, PollDeferredPayload, PolledPayload, PollErrorPayload } from "../consultation/types";
import type { UpdateProgress } from "../updates/updaterStore";

interface At {
  at: string;
}

export interface EventPayloads {
  "consultation:updated": ConsultationView[];
  "consultation:polled": PolledPayload;
  "consultation:poll_deferred": PollDeferredPayload;
  "consultation:poll_error": PollErrorPayload;
  "session:auth_lost": { reason: string } & At;
  "session:connection_lost": { accountId: string; reason: string } & At;
  "session:connection_restored": { accountId: string } & At;
  "session:reauth_started": { attempt: number; maxAttempts: number; reason: string };
  "session:reauth_success": { attempt: number };
  "session:reauth_credential_error": { error: string; code: string };
  "session:reauth_doctors_unavailable": { error: string; nextRetrySecs: number };
  "session:reauth_failed": {
    attempt: number;
    maxAttempts: number;
    error: string;
    nextRetrySecs: number;
  };
  "session:reauth_exhausted": { attempts: number; lastError: string };
  "alarm:state": AlarmState;
  "usage:queued": null;
  "sidecar:restarting": null;
  "updater://progress": UpdateProgress;
  "sidecar:session_status": { accountId?: unknown; state?: unknown; message?: unknown } | null;
  "sidecar:capture_status": { accountId?: unknown; state?: unknown; message?: unknown } | null;
  "capture:preview_confirmed": { captureId?: unknown } | null;
  "nuvak://close-requested": null;
  "nuvak://window-destroyed": { label: string };
  "nuvak://window-error": { label: string; error: string };
}

export type EventName = keyof EventPayloads;

/** The names of the table, each once. */
export const eventNames: readonly EventName[] = [
  "consultation:updated",
  "consultation:polled",
  "consultation:poll_deferred",
  "consultation:poll_error",
  "session:auth_lost",
  "session:connection_lost",
  "session:connection_restored",
  "session:reauth_started",
  "session:reauth_success",
  "session:reauth_credential_error",
  "session:reauth_doctors_unavailable",
  "session:reauth_failed",
  "session:reauth_exhausted",
  "alarm:state",
  "usage:queued",
  "sidecar:restarting",
  "updater://progress",
  "sidecar:session_status",
  "sidecar:capture_status",
  "capture:preview_confirmed",
  "nuvak://close-requested",
  "nuvak://window-destroyed",
  "nuvak://window-error",
] satisfies readonly EventName[];
