// The export's inputs: one run's patients as the report viewer holds them.
import type { ReportLayout } from "../visit-report/VisitReport";

export interface ExportUnit {
  id: string;
  name: string;
}

export interface ExportPatient {
  id: string;
  name?: string | null;
  /** The patient record (may be absent). */
  meta?: unknown;
  unit?: ExportUnit | null;
  /** The visit record of the run. */
  visit: unknown;
}

export interface ExportRequest {
  runId: string;
  title: string;
  runRecord: unknown;
  date: string;
  patients: ExportPatient[];
  anonymise: boolean;
  /** Patient id → note text; absent when notes are not included. */
  notes?: Record<string, string>;
  layout: ReportLayout;
}
