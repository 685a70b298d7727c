// The consultation records and event payloads as the native side sends them; they stand beside
// the event table, which names them.
export type {
  ConsultationPriority,
  ConsultationStatus,
  ConsultationView,
  PollDeferredPayload,
  PolledPayload,
  PollErrorPayload,
} from "../shell/payloads";
