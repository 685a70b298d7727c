// Consultation records for the module's tests.
import type { ConsultationView } from "../src/consultation/types";

let n = 0;

export function consultation(over: Partial<ConsultationView> = {}): ConsultationView {
  n++;
  return {
    id: `K-${n}`,
    receivedAt: "2026-12-15T01:00:00Z",
    department: "Enfeksiyon Hastalıkları",
    patientRef: `P-${1000 + n}`,
    priority: "normal",
    status: "pending",
    requestingDept: "Dahiliye Servisi",
    requestingBranch: "İç Hastalıkları",
    patientAge: 64,
    triage: "",
    istemSebebi: "Ateş yüksekliği, antibiyotik önerisi",
    alarmTriggered: false,
    notificationRead: false,
    ageMinutes: 10,
    ...over,
  };
}
