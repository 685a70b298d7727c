// The run rows the reports panel, the home page and the library list: report folders and run
// output folders merged into one newest-first list.
import { LocalDataApi } from "../lib/localData";
import type { RunListItem, RunSummary } from "../types";
import { mergeRuns, type RunEntry } from "./model";

/** A run row: the reports panel's entry, merged by its rules. */
export type RunRow = RunEntry;

/** Report rows with patients (or unreadable ones) and output rows with files, newest first. */
export const merge_run_rows = mergeRuns;

/** The automation a row belongs to (for an unreadable report the merge took it from the run id,
 *  "<prefix>_<automation>"). */
export const run_automation_id = (row: RunRow): string => row.automationId;

/** Report and run output rows merged; each list that cannot be read counts as empty. */
export async function loadRunRows(): Promise<RunRow[]> {
  const [reports, artifacts] = await Promise.all([
    LocalDataApi.runList().catch(() => [] as RunListItem[]),
    LocalDataApi.artifactRunList().catch(() => [] as RunSummary[]),
  ]);
  return merge_run_rows(Array.isArray(reports) ? reports : [], Array.isArray(artifacts) ? artifacts : []);
}
