// What the alarm screens take from the consultation module that hosts them: its event log, its
// list of consultations and the list's refresh.
export { logEvent, type EventSeverity } from "../consultation/eventLogStore";
export { useConsultationStore } from "../consultation/consultationStore";
export { refreshConsultations } from "../consultation/useConsultations";
export { ConsultationRow } from "../consultation/ConsultationRow";
export type { ConsultationView } from "../consultation/types";
export { AGE_TEXT_CLASS, ageTone, clockText, triageColour } from "../consultation/format";
