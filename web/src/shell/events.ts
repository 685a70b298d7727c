// Every event name the native side emits or grants, with the payload it carries: the web's half
// of the one event table (the native half is src/core/events.hpp; events.test.ts keeps the two
// in line). Listeners name an event only through `events` or `engineEvents`, so a misspelt name
// or a wrong payload type fails to compile.
import type {
  AlarmState,
  ConsultationView,
  PollDeferredPayload,
  PolledPayload,
  PollErrorPayload,
  UpdateProgress,
} from "./payloads";

interface At {
  at: string;
}

/** What an engine message carries: its JSON payload as sent, read defensively by each listener. */
export type EnginePayload = { readonly [key: string]: unknown } | null;

/** An engine account event (session or capture status), passed on as the engine sent it. */
export type AccountStatusPayload = {
  accountId?: unknown;
  state?: unknown;
  message?: unknown;
  /** Of a login waiting for the doctor: its page, and whether the engine's browser shows it. */
  loginUrl?: unknown;
  browserOpened?: unknown;
} | null;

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
  /** No automatic-login account is saved: nothing was tried. */
  "session:reauth_no_account": { error: string };
  "alarm:state": AlarmState;
  "usage:queued": null;
  "sidecar:restarting": null;
  "updater://progress": UpdateProgress;
  "sidecar:session_status": AccountStatusPayload;
  "sidecar:capture_status": AccountStatusPayload;
  "capture:preview_confirmed": { captureId?: unknown } | null;
  "nuvak://close-requested": { label: string };
  "nuvak://window-destroyed": { label: string };
  "nuvak://window-error": { label: string; error: string };
}

export type EventName = keyof EventPayloads;

/** The names of the table, as code writes them. */
export const events = {
  consultationUpdated: "consultation:updated",
  consultationPolled: "consultation:polled",
  consultationPollDeferred: "consultation:poll_deferred",
  consultationPollError: "consultation:poll_error",
  sessionAuthLost: "session:auth_lost",
  sessionConnectionLost: "session:connection_lost",
  sessionConnectionRestored: "session:connection_restored",
  sessionReauthStarted: "session:reauth_started",
  sessionReauthSuccess: "session:reauth_success",
  sessionReauthCredentialError: "session:reauth_credential_error",
  sessionReauthDoctorsUnavailable: "session:reauth_doctors_unavailable",
  sessionReauthFailed: "session:reauth_failed",
  sessionReauthExhausted: "session:reauth_exhausted",
  sessionReauthNoAccount: "session:reauth_no_account",
  alarmState: "alarm:state",
  usageQueued: "usage:queued",
  sidecarRestarting: "sidecar:restarting",
  updaterProgress: "updater://progress",
  sidecarSessionStatus: "sidecar:session_status",
  sidecarCaptureStatus: "sidecar:capture_status",
  capturePreviewConfirmed: "capture:preview_confirmed",
  closeRequested: "nuvak://close-requested",
  windowDestroyed: "nuvak://window-destroyed",
  windowError: "nuvak://window-error",
} as const satisfies Record<string, EventName>;

// Every name of the payload table has its constant above (a name left out fails here).
const everyNameWritten: [Exclude<EventName, (typeof events)[keyof typeof events]>] extends [never] ? true : never =
  true;
void everyNameWritten;

/** The names of the table, each once. */
export const eventNames: readonly EventName[] = Object.values(events);

/**
 * The one family the native side does not name one by one: every engine message without an id
 * reaches the windows as "sidecar:" + its type with dots as "_". These are the types the pages
 * listen to (the two that windows are granted are in the table above).
 */
export interface EngineEventPayloads {
  engine_ready: null;
  automation_progress: EnginePayload;
  automation_log: EnginePayload;
  automation_lifecycle: EnginePayload;
  automation_prompt_request: EnginePayload;
  automation_prompt_closed: { promptId?: unknown } | null;
  capture_completed: { accountId?: unknown; captureId?: unknown } | null;
}

export type EngineEventName = `sidecar:${keyof EngineEventPayloads}`;

/** The engine's forwarded messages, as code writes them. */
export const engineEvents = {
  engineReady: "sidecar:engine_ready",
  automationProgress: "sidecar:automation_progress",
  automationLog: "sidecar:automation_log",
  automationLifecycle: "sidecar:automation_lifecycle",
  automationPromptRequest: "sidecar:automation_prompt_request",
  automationPromptClosed: "sidecar:automation_prompt_closed",
  captureCompleted: "sidecar:capture_completed",
} as const satisfies Record<string, EngineEventName>;

type ListenedPayloads = EventPayloads & {
  [K in keyof EngineEventPayloads as `sidecar:${K}`]: EngineEventPayloads[K];
};

/** Every name a page may listen to: the table's and the engine family's. */
export type ListenedName = keyof ListenedPayloads;

/** The payload the event `N` carries. */
export type PayloadOf<N extends ListenedName> = ListenedPayloads[N];

/** The events of a doctor's work (the hospital session, the consultation watch, alarms, runs and
 *  their questions, captures): the page takes them only in a settled turn (doctorTurn.ts). */
export const doctorWorkEvents: ReadonlySet<ListenedName> = new Set<ListenedName>([
  events.consultationUpdated,
  events.consultationPolled,
  events.consultationPollDeferred,
  events.consultationPollError,
  events.sessionAuthLost,
  events.sessionConnectionLost,
  events.sessionConnectionRestored,
  events.sessionReauthStarted,
  events.sessionReauthSuccess,
  events.sessionReauthCredentialError,
  events.sessionReauthDoctorsUnavailable,
  events.sessionReauthFailed,
  events.sessionReauthExhausted,
  events.sessionReauthNoAccount,
  events.alarmState,
  events.sidecarSessionStatus,
  events.sidecarCaptureStatus,
  events.capturePreviewConfirmed,
  engineEvents.automationProgress,
  engineEvents.automationLog,
  engineEvents.automationLifecycle,
  engineEvents.automationPromptRequest,
  engineEvents.automationPromptClosed,
  engineEvents.captureCompleted,
]);
