// The engine's question on screen and whose it is. A question belongs to the doctor whose run asked
// it: the doctor a card of this page started that run for (the card names its runs as it learns
// their ids), else the doctor signed in when the question came. It is shown to that doctor only,
// closes when its run ends, and goes at every change of doctor: nobody answers, or cancels, the
// run of a doctor who has left.
import { create } from "zustand";
import type { FieldOption } from "./model";
import { forgetAtChange } from "../shell/doctorTurn";

export interface PromptOptions {
  type?: string;
  options?: FieldOption[];
  placeholder?: string;
  min?: number;
  max?: number;
  confirmLabel?: string;
  cancelLabel?: string;
  defaultValue?: unknown;
}

export interface PromptRequest {
  promptId: string;
  question: string;
  options: PromptOptions;
  /** The run that asks, when the engine names it. */
  runId: string | null;
}

/** A question on screen and the doctor it belongs to (null: nobody signed in). */
export interface ShownPrompt extends PromptRequest {
  doctor: string | null;
}

/** The run phases after which a run asks nothing more. */
const RUN_ENDS = new Set(["completed", "failed", "cancelled"]);

export function readPromptRequest(p: unknown): PromptRequest | null {
  if (typeof p !== "object" || p === null) return null;
  const r = p as Record<string, unknown>;
  if (typeof r.promptId !== "string") return null;
  const options = typeof r.options === "object" && r.options !== null ? (r.options as PromptOptions) : {};
  return {
    promptId: r.promptId,
    question: typeof r.question === "string" ? r.question : "",
    options,
    runId: typeof r.runId === "string" ? r.runId : null,
  };
}

interface PromptState {
  prompt: ShownPrompt | null;
  /** The runs the cards of this page started, by run id: the doctor each was started for. */
  runs: ReadonlyMap<string, string | null>;
  /** A card learnt the id of a run it started for `doctor`. */
  ownRun: (runId: string, doctor: string | null) => void;
  /** A question came while `doctor` is signed in: it replaces the one shown. */
  asked: (request: PromptRequest, doctor: string | null) => void;
  /** The engine closed a question (answered or its run cancelled). */
  closed: (promptId: unknown) => void;
  /** A run's lifecycle event: at its end its question closes. */
  runPhase: (payload: unknown) => void;
  /** The doctor left: their question goes. The runs stay known, so that a later question of a
   *  run of theirs is never taken for the next doctor's. */
  forgetDoctor: () => void;
  reset: () => void;
}

export const usePromptStore = create<PromptState>()((set, get) => ({
  prompt: null,
  runs: new Map(),
  ownRun: (runId, doctor) => {
    if (get().runs.get(runId) === doctor) return;
    set({ runs: new Map(get().runs).set(runId, doctor) });
  },
  asked: (request, doctor) => {
    const runs = get().runs;
    const owner = request.runId !== null && runs.has(request.runId) ? runs.get(request.runId)! : doctor;
    set({ prompt: { ...request, doctor: owner } });
  },
  closed: (promptId) => {
    if (get().prompt?.promptId === promptId) set({ prompt: null });
  },
  runPhase: (payload) => {
    if (typeof payload !== "object" || payload === null) return;
    const { runId, phase } = payload as { runId?: unknown; phase?: unknown };
    if (typeof phase !== "string" || !RUN_ENDS.has(phase)) return;
    const { prompt, runs } = get();
    const next: Partial<PromptState> = {};
    // The engine runs one run at a time: a question that names no run is the ending run's.
    if (prompt !== null && (prompt.runId === null || prompt.runId === runId)) next.prompt = null;
    if (typeof runId === "string" && runs.has(runId)) {
      const left = new Map(runs);
      left.delete(runId);
      next.runs = left;
    }
    set(next);
  },
  forgetDoctor: () => set({ prompt: null }),
  reset: () => set({ prompt: null, runs: new Map() }),
}));
forgetAtChange(() => usePromptStore.getState().forgetDoctor());
