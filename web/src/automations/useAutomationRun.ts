// One card's run: the start with its plan, the engine's progress, log and end events while it
// runs, cancel with its time limit, and clearing the card for the next run.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { listen_event, type Unlisten } from "../shell/adapter";
import { engineEvents } from "../shell/events";
import {
  acceptsLifecycle,
  acceptsLog,
  acceptsProgress,
  CANCEL_TIMEOUT_MS,
  currentOf,
  lifecycleEnd,
  mayCancel,
  planStart,
  readLog,
  startFailureText,
  type AutomationDescriptor,
  type ConfigValues,
  type LogEntry,
  type LogSnapshot,
  type ObservationOutput,
  type RunState,
  type StartArgs,
} from "./model";
import { usePromptStore } from "./promptStore";
import { CARD_TEXT as T } from "./texts";

export interface RunView {
  state: RunState;
  percent: number;
  message: string;
  error: string | null;
  reportId: string | null;
  files: { dir: string; fileCount: number } | null;
  observation: ObservationOutput | null;
  /** The run being shown was started with "Kaldığı yerden devam et". */
  resume: boolean;
  /** Said when "Durdur" found the run still waiting behind another one. */
  notice: string | null;
}

/** A run that has ended: what it said while it was starting or stopping goes with it. */
function runEnd(r: RunView, patch: Partial<RunView>): RunView {
  const passing = r.message === T.cancelling || r.message === T.starting;
  return { ...r, ...patch, notice: null, message: passing ? "" : r.message };
}

const IDLE: RunView = {
  state: "idle",
  percent: 0,
  message: "",
  error: null,
  reportId: null,
  files: null,
  observation: null,
  resume: false,
  notice: null,
};

/** The lines of the run being shown, kept apart from the rest of its view: a new line renders
 *  again only what shows lines, not the whole card. */
export interface RunLog {
  lines: () => LogSnapshot;
  subscribe: (onChange: () => void) => () => void;
}

function createRunLog() {
  // Appended to in place (a snapshot reads only its own length of it); a new run starts a new one.
  let all: LogEntry[] = [];
  let lines: LogSnapshot = { all, length: 0 };
  const listeners = new Set<() => void>();
  const set = (next: LogSnapshot) => {
    lines = next;
    for (const l of listeners) l();
  };
  return {
    lines: () => lines,
    subscribe: (onChange: () => void) => {
      listeners.add(onChange);
      return () => void listeners.delete(onChange);
    },
    append: (entry: LogEntry) => {
      all.push(entry);
      set({ all, length: all.length });
    },
    clear: () => {
      if (lines.length === 0) return;
      all = [];
      set({ all, length: 0 });
    },
  };
}

/** Who is asking for the run: the session the engine will use and the user whose storage it writes. */
export interface RunContext {
  automation: AutomationDescriptor;
  values: ConfigValues;
  hbysConnected: boolean;
  currentAccountId: string | null;
  storageUserId: string | null;
}

export interface AutomationRun {
  run: RunView;
  log: RunLog;
  /** "Durdur" asked for confirmation; dropped when the run ends. */
  askStop: boolean;
  setAskStop: (ask: boolean) => void;
  /** Starts a run; answers the text to show instead when the card cannot start one. */
  start: (withResume: boolean) => string | null;
  stop: () => Promise<void>;
  clear: () => void;
}

export function useAutomationRun(context: RunContext): AutomationRun {
  const id = context.automation.id;
  const [run, setRun] = useState<RunView>(IDLE);
  const [log] = useState(createRunLog);
  const [askStop, setAskStop] = useState(false);

  // What event handlers and timers read: the run id from the start answer and the live state.
  const runIdRef = useRef<string | null>(null);
  const stateRef = useRef<RunState>("idle");
  stateRef.current = run.state;
  const startGen = useRef(0);
  const unlisten = useRef<Unlisten[]>([]);
  const cancelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopListening = useCallback(() => {
    for (const u of unlisten.current) u();
    unlisten.current = [];
  }, []);

  // Events only while running; the cancel timer never outlives the run.
  useEffect(() => {
    if (run.state === "running") return;
    stopListening();
    if (cancelTimer.current) clearTimeout(cancelTimer.current);
    cancelTimer.current = null;
    setAskStop(false);
  }, [run.state, stopListening]);
  useEffect(
    () => () => {
      startGen.current++;
      stopListening();
      if (cancelTimer.current) clearTimeout(cancelTimer.current);
    },
    [stopListening],
  );

  const listen = async (doctor: string | null): Promise<void> => {
    const ref = () => ({ automationId: id, runId: runIdRef.current });
    const subs = await Promise.all([
      listen_event(engineEvents.automationProgress, (p) => {
        if (stateRef.current !== "running" || !p || !acceptsProgress(p, ref())) return;
        const percent = typeof p.percent === "number" ? Math.max(0, Math.min(100, p.percent)) : 0;
        const message = typeof p.message === "string" ? p.message : "";
        setRun((r) => (r.state === "running" ? { ...r, percent, message } : r));
      }),
      listen_event(engineEvents.automationLog, (p) => {
        if (stateRef.current !== "running" || !p || !acceptsLog(p, ref())) return;
        log.append(readLog(p));
      }),
      listen_event(engineEvents.automationLifecycle, (p) => {
        if (stateRef.current !== "running" || !p || !acceptsLifecycle(p, ref())) return;
        const end = lifecycleEnd(p);
        if (!end) {
          // Under way: its questions are the doctor's it was started for.
          if (typeof p.runId === "string") usePromptStore.getState().ownRun(p.runId, doctor);
          return;
        }
        stateRef.current = end.state;
        setRun((r) => {
          if (r.state !== "running") return r;
          const next = { state: end.state, observation: end.observation };
          if (end.state === "completed") return runEnd(r, { ...next, reportId: end.reportId, files: end.files });
          if (end.state === "failed") return runEnd(r, { ...next, error: end.error });
          return runEnd(r, next);
        });
      }),
    ]);
    unlisten.current.push(...subs);
  };

  const send = async (gen: number, args: StartArgs) => {
    stopListening();
    await listen(args.storageUserId);
    if (gen !== startGen.current) return;
    try {
      const answer = await invoke_logged<unknown>("automation_run", args);
      const runId = (answer as { runId?: unknown } | null)?.runId;
      if (gen === startGen.current && typeof runId === "string") runIdRef.current = runId;
    } catch (e) {
      if (gen !== startGen.current) return;
      stateRef.current = "failed";
      setRun((r) =>
        r.state === "running" ? runEnd(r, { state: "failed", error: startFailureText(errorText(e)) }) : r,
      );
    }
  };

  const start = (withResume: boolean): string | null => {
    const plan = planStart({ ...context, resume: withResume });
    if (plan.kind === "no-unit") return plan.text;
    log.clear();
    if (plan.kind === "no-hbys") {
      setRun({ ...IDLE, state: "failed", error: plan.text, resume: withResume });
      return null;
    }
    const gen = ++startGen.current;
    runIdRef.current = null;
    stateRef.current = "running";
    setRun({ ...IDLE, state: "running", message: T.starting, resume: withResume });
    void send(gen, plan.args);
    return null;
  };

  const stop = async () => {
    setAskStop(false);
    setRun((r) => ({ ...r, notice: null }));
    let status: unknown;
    try {
      status = await invoke_logged("automation_status");
    } catch (e) {
      console.error(T.cancelFailed, e);
      return;
    }
    const engineCurrent = currentOf(status);
    if (!mayCancel(engineCurrent, { automationId: id, runId: runIdRef.current })) {
      setRun((r) => (r.state === "running" ? { ...r, notice: T.queuedCannotStop } : r));
      return;
    }
    if (stateRef.current !== "running") return;
    invoke_logged("automation_cancel").catch((e) => console.error(T.cancelFailed, e));
    setRun((r) => (r.state === "running" ? { ...r, message: T.cancelling } : r));
    if (cancelTimer.current) clearTimeout(cancelTimer.current);
    cancelTimer.current = setTimeout(() => {
      cancelTimer.current = null;
      if (stateRef.current !== "running") return;
      stateRef.current = "cancelled";
      setRun((r) => (r.state === "running" ? runEnd(r, { state: "cancelled", error: T.cancelNoAnswer }) : r));
    }, CANCEL_TIMEOUT_MS);
  };

  const clear = () => {
    runIdRef.current = null;
    log.clear();
    setRun(IDLE);
  };

  return { run, log, askStop, setAskStop, start, stop, clear };
}
