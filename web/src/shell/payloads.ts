// The payloads of the native side's events that name records of their own: the consultations,
// the alarm state and the update's progress. They stand beside the event table that names them,
// so the table, at the bottom of the web's layers, imports no feature above it.

// Consultations ("consultation:*").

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

// The alarm state ("alarm:state").

export interface ActiveAlarm {
  ruleId: string;
  ruleName: string;
  /** RFC 3339 in UTC. */
  triggeredAt: string;
  consultationIds: string[];
}

export interface SnoozedAlarm extends ActiveAlarm {
  snoozeUntil: string;
}

export interface AlarmState {
  active: ActiveAlarm[];
  snoozed: SnoozedAlarm[];
}

// The update's download ("updater://progress").

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}
