// Types shared by the screens of the web interface.

/** The pages of the main window: fixed ids, "item:<catalog id>", "section:<name>" or a module id. */
export type PageId = "home" | "library" | "help" | "settings" | `item:${string}` | `section:${string}` | (string & {});

/** The top-level view of the main window. */
export type GateState = "loading" | "cloud-login" | "must-change-password" | "email-verify-required" | "shell";

export type ThemeId = "light" | "dark" | "high-contrast" | "reading";

export type LogLevel = "info" | "warn" | "error";

/** One line of the web interface's log, as the native log intake takes it. */
export interface UiLogEntry {
  level: LogLevel;
  scope: string;
  message: string;
}

/** One entry of the patient index (`patient_list`). */
export interface PatientListItem {
  id: string;
  ad: string | null;
  last_visit: string | null;
  last_visit_ts: string | null;
  visit_count: number;
}

/** One visit record of a patient (`patient_list_visits`). */
export interface VisitListItem {
  run_id: string;
  automation_id: string;
  ts: string;
  path: string;
}

/** One run folder of the storage tree (`run_list`). */
export interface RunListItem {
  run_id: string;
  automation_id: string;
  category: string | null;
  started_at: string | null;
  finished_at: string | null;
  patient_count: number;
  readable: boolean;
  path: string;
}

/** One run output folder (`artifact_run_list`). */
export interface RunSummary {
  runId: string;
  automationId: string;
  automationName: string | null;
  category?: string | null;
  startedAt: string | null;
  finishedAt: string | null;
  status?: string | null;
  progress: number | null;
  fileCount: number;
  fileCountTruncated: boolean;
  dir: string;
  legacy: boolean;
  dev: boolean;
}

/** One entry of a run output folder (`artifact_run_files`). */
export interface RunFileEntry {
  name: string;
  path: string;
  isDir: boolean;
  sizeBytes: number;
  childCount: number;
  modifiedAt: string;
}

/** Records the web interface shows without interpreting them. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
