// The screens' one access to the user's local data: each function is one logged command call;
// failures reach the caller unchanged, and path checks are the native side's.
import type { JsonValue, PatientListItem, RunFileEntry, RunListItem, RunSummary, VisitListItem } from "../types";
import { invoke_logged } from "./ipc";

export const LocalDataApi = {
  patientList: () => invoke_logged<PatientListItem[]>("patient_list"),
  patientReadMeta: (id: string) => invoke_logged<JsonValue>("patient_read_meta", { id }),
  patientListVisits: (id: string) => invoke_logged<VisitListItem[]>("patient_list_visits", { id }),
  patientReadVisit: (id: string, runId: string) => invoke_logged<JsonValue>("patient_read_visit", { id, runId }),
  runList: () => invoke_logged<RunListItem[]>("run_list"),
  runReadMeta: (runId: string) => invoke_logged<JsonValue>("run_read_meta", { runId }),
  runReadPatientIds: (runId: string) => invoke_logged<string[]>("run_read_patient_ids", { runId }),
  runDelete: (runId: string) => invoke_logged<null>("run_delete", { runId }),
  artifactRunList: () => invoke_logged<RunSummary[]>("artifact_run_list"),
  artifactRunFiles: (dir: string) => invoke_logged<RunFileEntry[]>("artifact_run_files", { dir }),
  artifactOpen: (path: string) => invoke_logged<null>("artifact_open_path", { path }),
  indexRead: () => invoke_logged<JsonValue>("index_read"),
  noteRead: (patientId: string) => invoke_logged<string | null>("note_read", { patientId }),
  noteWrite: (patientId: string, text: string) => invoke_logged<null>("note_write", { patientId, text }),
  verificationRead: (runId: string) => invoke_logged<JsonValue>("verification_read", { runId }),
};
