// The run outputs of every automation, asked once for all cards: cards that ask while a call is
// open share its answer. A failure counts as no runs.
import { invoke_logged } from "../lib/ipc";
import type { RunSummary } from "../types";

let open: Promise<RunSummary[]> | null = null;

export function artifactRuns(): Promise<RunSummary[]> {
  open ??= invoke_logged<unknown>("artifact_run_list")
    .then((v) => (Array.isArray(v) ? (v as RunSummary[]) : []))
    .catch(() => [] as RunSummary[])
    .finally(() => {
      open = null;
    });
  return open;
}
