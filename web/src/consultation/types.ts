// The consultation records and event payloads as the native side sends them.

export type ConsultationPriority = "normal" | "urgent";
export type ConsultationStatus = "pending" | "accepted" | "cancelled";

/** One stored consultation request with its age (`consultation_get_all`, "consultation:updated"). */
export interface ConsultationView {
  id: string;
  /** RFC 3339 in UTC. */
  receivedAt: string;
  department: string;
  patientRef: string;
  priority: ConsultationPriority;
  status: ConsultationStatus;
  requestingDept: string;
  requestingBranch: string;
  patientAge: number;
  /** "Kırmızı", "Turuncu", "Sarı", "Yeşil" or anything the hospital system writes. */
  triage: string;
  istemSebebi: string;
  alarmTriggered: boolean;
  notificationRead: boolean;
  ageMinutes: number;
}

export interface PolledPayload {
  pendingCount: number;
  at?: string;
}

export interface PollErrorPayload {
  message: string;
}

export interface PollDeferredPayload {
  reason: string;
  at?: string;
}
