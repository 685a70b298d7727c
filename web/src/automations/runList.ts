// The run outputs of every automation, asked once for all cards: cards that ask while a call is
// open share its answer. A failure counts as no runs.
import { createStore } from "zustand";
import { invoke_logged } from "../lib/ipc";
import type { RunSummary } from "../types";

interface RunListState {
  /** The call still open, shared by whoever asks meanwhile. */
  open: Promise<RunSummary[]> | null;
  reset: () => void;
}

const runList = createStore<RunListState>()((set) => ({ open: null, reset: () => set({ open: null }) }));

export function artifactRuns(): Promise<RunSummary[]> {
  const running = runList.getState().open;
  if (running) return running;
  const call: Promise<RunSummary[]> = invoke_logged<unknown>("artifact_run_list")
    .then((v) => (Array.isArray(v) ? (v as RunSummary[]) : []))
    .catch(() => [] as RunSummary[])
    .finally(() => {
      if (runList.getState().open === call) runList.setState({ open: null });
    });
  runList.setState({ open: call });
  return call;
}
