// One automation: its settings, a run with live progress and log, the engine's questions (through
// the window's one prompt dialog), cancel, resume or reset of an interrupted run, and its results.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useCloudAuth } from "../cloud/sessionStore";
import { Button } from "../components/Button";
import { useAuthStore, useHbysSummary } from "../hbys/authStore";
import { invoke_logged } from "../lib/ipc";
import { error_text, ui_logger } from "../lib/uiLog";
import { open_report_window } from "../reports/reportWindow";
import { listen_event, type Unlisten } from "../shell/adapter";
import type { RunSummary } from "../types";
import { CardSettingsDialog } from "./CardSettingsDialog";
import {
  accepts_lifecycle,
  accepts_log,
  accepts_progress,
  CANCEL_TIMEOUT_MS,
  current_of,
  engine_runs,
  header_units,
  is_resumable,
  lacks_unit,
  lifecycle_end,
  may_cancel,
  plan_start,
  read_config,
  read_debug_logs,
  read_display,
  read_log,
  read_resume,
  recent_runs,
  resume_banner,
  setting_value_text,
  unit_summary,
  is_visible_log,
  last_visible_log,
  write_config,
  write_debug_logs,
  write_display,
  type AutomationDescriptor,
  type ConfigValues,
  type CurrentRun,
  type DisplayOverride,
  type LogEntry,
  type ObservationOutput,
  type ResumeState,
  type RunState,
} from "./model";
import { ObservationOutputDialog } from "./ObservationOutputDialog";
import { ResetDialog } from "./ResetDialog";
import { artifact_runs } from "./runList";
import { CARD_TEXT as T, LIST_TEXT, RESET_TEXT, STATUS_TITLE } from "./texts";

interface RunView {
  state: RunState;
  percent: number;
  message: string;
  error: string | null;
  logs: LogEntry[];
  reportId: string | null;
  files: { dir: string; fileCount: number } | null;
  observation: ObservationOutput | null;
  /** The run being shown was started with "Kaldığı yerden devam et". */
  resume: boolean;
  /** Said when "Durdur" found the run still waiting behind another one. */
  notice: string | null;
}

/** A run that has ended: what it said while it was running about stopping goes with it. */
function runEnd(r: RunView, patch: Partial<RunView>): RunView {
  return { ...r, ...patch, notice: null, message: r.message === T.cancelling ? "" : r.message };
}

const IDLE: RunView = {
  state: "idle",
  percent: 0,
  message: "",
  error: null,
  logs: [],
  reportId: null,
  files: null,
  observation: null,
  resume: false,
  notice: null,
};

export interface AutomationCardProps {
  automation: AutomationDescriptor;
  sidecarReady: boolean;
  /** Ordering mode: the run buttons go, the move buttons come. */
  ordering?: boolean;
  onMoveUp?: () => void;
  onMoveDown?: () => void;
}

export function AutomationCard({
  automation,
  sidecarReady,
  ordering = false,
  onMoveUp,
  onMoveDown,
}: AutomationCardProps) {
  const id = automation.id;
  const hbys = useHbysSummary();
  const currentAccountId = useAuthStore((s) => s.currentAccount?.id ?? null);
  const userId = useCloudAuth((s) => s.user?.id ?? null);

  const [values, setValues] = useState<ConfigValues>(() => read_config(id, automation.configSchema));
  const [display, setDisplay] = useState<DisplayOverride>(() => read_display(id));
  const [run, setRun] = useState<RunView>(IDLE);
  const [expanded, setExpanded] = useState(false);
  const [askStop, setAskStop] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [observationOpen, setObservationOpen] = useState(false);
  const [recentOpen, setRecentOpen] = useState(false);
  const [resume, setResume] = useState<ResumeState | null>(null);
  const [current, setCurrent] = useState<CurrentRun | null>(null);
  const [runs, setRuns] = useState<RunSummary[]>([]);
  const [bannerError, setBannerError] = useState<string | null>(null);
  const [resultError, setResultError] = useState<string | null>(null);
  const [debug, setDebug] = useState(read_debug_logs);

  // What event handlers and timers read: the run id from the start answer and the live state.
  const runIdRef = useRef<string | null>(null);
  const stateRef = useRef<RunState>("idle");
  stateRef.current = run.state;
  const startGen = useRef(0);
  const unlisten = useRef<Unlisten[]>([]);
  const cancelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Another automation behind the same card (the list reloaded): its own storage.
  const [seenId, setSeenId] = useState(id);
  if (seenId !== id) {
    setSeenId(id);
    setValues(read_config(id, automation.configSchema));
    setDisplay(read_display(id));
  }

  const refreshResume = useCallback(() => {
    let live = true;
    void Promise.all([
      invoke_logged("automation_resume_state", { automationId: id }).then(read_resume, () => null),
      invoke_logged("automation_status").then(current_of, () => null),
      artifact_runs(),
    ]).then(([r, c, list]) => {
      if (!live) return;
      setResume(r);
      setCurrent(c);
      setRuns(list);
    });
    return () => {
      live = false;
    };
  }, [id]);

  // On first display, for another automation, and whenever a run has ended.
  const ended = run.state === "completed" || run.state === "failed" || run.state === "cancelled";
  useEffect(() => refreshResume(), [refreshResume, ended]);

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

  const listen = async (): Promise<void> => {
    const ref = () => ({ automationId: id, runId: runIdRef.current });
    const subs = await Promise.all([
      listen_event<Record<string, unknown>>("sidecar:automation_progress", (p) => {
        if (stateRef.current !== "running" || !accepts_progress(p, ref())) return;
        const percent = typeof p.percent === "number" ? Math.max(0, Math.min(100, p.percent)) : 0;
        const message = typeof p.message === "string" ? p.message : "";
        setRun((r) => (r.state === "running" ? { ...r, percent, message } : r));
      }),
      listen_event<Record<string, unknown>>("sidecar:automation_log", (p) => {
        if (stateRef.current !== "running" || !accepts_log(p, ref())) return;
        const entry = read_log(p);
        setRun((r) => (r.state === "running" ? { ...r, logs: [...r.logs, entry] } : r));
      }),
      listen_event<Record<string, unknown>>("sidecar:automation_lifecycle", (p) => {
        if (stateRef.current !== "running" || !accepts_lifecycle(p, ref())) return;
        const end = lifecycle_end(p);
        if (!end) return;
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

  const start = async (withResume: boolean) => {
    setBannerError(null);
    setResultError(null);
    const plan = plan_start({
      automation,
      values,
      resume: withResume,
      hbysConnected: hbys.connected,
      currentAccountId,
      storageUserId: userId,
    });
    if (plan.kind === "no-unit") {
      setBannerError(plan.text);
      return;
    }
    if (plan.kind === "no-hbys") {
      setRun({ ...IDLE, state: "failed", error: plan.text, resume: withResume });
      return;
    }
    const gen = ++startGen.current;
    runIdRef.current = null;
    stateRef.current = "running";
    setRun({ ...IDLE, state: "running", message: T.starting, resume: withResume });
    stopListening();
    await listen();
    if (gen !== startGen.current) return;
    try {
      const answer = await invoke_logged<unknown>("automation_run", plan.args);
      const runId = (answer as { runId?: unknown } | null)?.runId;
      if (gen === startGen.current && typeof runId === "string") runIdRef.current = runId;
    } catch (e) {
      if (gen !== startGen.current) return;
      stateRef.current = "failed";
      setRun((r) => (r.state === "running" ? runEnd(r, { state: "failed", error: error_text(e) }) : r));
    }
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
    const engineCurrent = current_of(status);
    if (!may_cancel(engineCurrent, { automationId: id, runId: runIdRef.current })) {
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

  const clearCard = () => {
    runIdRef.current = null;
    setRun(IDLE);
    setResultError(null);
  };

  const confirmReset = async (keys: string[] | null) => {
    setResetOpen(false);
    setBannerError(null);
    try {
      const status = await invoke_logged("automation_status").catch(() => null);
      if (engine_runs(current_of(status), id)) {
        setBannerError(RESET_TEXT.stillRunning);
        return;
      }
      await invoke_logged("automation_resume_clear", keys ? { automationId: id, keys } : { automationId: id });
      clearCard();
    } catch (e) {
      setBannerError(RESET_TEXT.failed + error_text(e));
    } finally {
      refreshResume();
    }
  };

  const openPath = (path: string, failure: string, onError: (t: string) => void) => {
    invoke_logged("artifact_open_path", { path }).catch((e) => onError(failure + error_text(e)));
  };

  const changeValue = (key: string, value: unknown) => {
    setValues((v) => {
      const next = { ...v, [key]: value };
      write_config(id, next);
      return next;
    });
  };
  const changeDisplay = (d: DisplayOverride) => {
    write_display(id, d);
    setDisplay(d);
  };

  const resumable = is_resumable(resume, run.state, current, id);
  const noUnit = lacks_unit(automation.configSchema, values);
  const units = header_units(automation.configSchema, values);
  const title = display.name ?? automation.name;
  const runDisabled = !sidecarReady || noUnit;
  const runHint = !sidecarReady ? T.waitEngine : noUnit ? T.pickUnitFirst : undefined;
  const recent = useMemo(() => recent_runs(runs, id), [runs, id]);
  const lastLog = useMemo(() => last_visible_log(run.logs, debug), [run.logs, debug]);

  return (
    <article
      aria-label={title}
      data-automation-id={id}
      className="rounded-xl border border-l-4 border-border bg-bg shadow-card"
      style={display.color ? { borderLeftColor: display.color } : undefined}
    >
      <div className="flex items-start gap-3 p-4">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => setExpanded((e) => !e)}
          className="flex min-w-0 flex-1 items-start gap-3 text-left"
        >
          <StatusMark state={run.state} />
          <span className="flex min-w-0 flex-col gap-0.5">
            <span className="flex flex-wrap items-baseline gap-2">
              <span className="font-semibold text-text">{title}</span>
              {automation.version && (
                <span className="text-xs text-text-muted">
                  {T.version}
                  {automation.version}
                </span>
              )}
            </span>
            {!expanded && automation.description && (
              <span className="text-sm text-text-muted">{automation.description}</span>
            )}
            {units !== null &&
              (units.length === 0 ? (
                <span className="text-xs font-medium text-warning" title={T.noUnitHint}>
                  {T.noUnit}
                </span>
              ) : (
                <span className="text-xs text-text-muted" data-testid="unit-summary">
                  {unit_summary(units)}
                </span>
              ))}
          </span>
        </button>
        {ordering ? (
          <div className="flex gap-1">
            <Button variant="secondary" aria-label={LIST_TEXT.moveUp} disabled={!onMoveUp} onClick={onMoveUp}>
              ↑
            </Button>
            <Button variant="secondary" aria-label={LIST_TEXT.moveDown} disabled={!onMoveDown} onClick={onMoveDown}>
              ↓
            </Button>
          </div>
        ) : (
          <div className="flex shrink-0 flex-wrap items-center justify-end gap-2">
            {run.state === "idle" && (
              <Button variant="secondary" aria-label={`${T.settings}: ${title}`} onClick={() => setSettingsOpen(true)}>
                ⚙ {T.settings}
              </Button>
            )}
            {run.state === "running" ? (
              askStop ? (
                <span className="flex items-center gap-2 text-sm">
                  {T.stopQuestion}
                  <Button variant="danger" onClick={() => void stop()}>
                    {T.yes}
                  </Button>
                  <Button variant="secondary" onClick={() => setAskStop(false)}>
                    {T.no}
                  </Button>
                </span>
              ) : (
                <Button variant="danger" onClick={() => setAskStop(true)}>
                  {T.stop}
                </Button>
              )
            ) : resumable ? (
              <>
                <Button variant="secondary" onClick={() => setResetOpen(true)}>
                  {T.reset}
                </Button>
                <Button
                  disabled={runDisabled}
                  title={runHint}
                  onClick={() => {
                    clearCard();
                    void start(true);
                  }}
                >
                  {T.resume}
                </Button>
              </>
            ) : run.state === "idle" ? (
              <Button disabled={runDisabled} title={runHint} onClick={() => void start(false)}>
                {T.run}
              </Button>
            ) : (
              <Button variant="secondary" onClick={clearCard}>
                {T.reset}
              </Button>
            )}
          </div>
        )}
      </div>

      {expanded && (
        <div className="flex flex-col gap-3 border-t border-border px-4 py-3 text-sm">
          {automation.description && <p>{automation.description}</p>}
          {automation.guide && <p className="whitespace-pre-wrap text-text-muted">{automation.guide}</p>}
          {Object.keys(automation.configSchema ?? {}).length > 0 && (
            <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1">
              {Object.entries(automation.configSchema ?? {}).map(([key, field]) => (
                <div key={key} className="contents">
                  <dt className="text-text-muted">{field.label || key}</dt>
                  <dd>{setting_value_text(field, values[key])}</dd>
                </div>
              ))}
            </dl>
          )}
        </div>
      )}

      {(resumable || bannerError) && (
        <div
          role={bannerError ? "alert" : "status"}
          className={`mx-4 mb-3 rounded-lg px-3 py-2 text-sm ${bannerError ? "bg-danger-tint text-danger" : "bg-warning-tint text-warning"}`}
        >
          {resumable && resume && <p>{resume_banner(resume)}</p>}
          {bannerError && <p>{bannerError}</p>}
        </div>
      )}

      {run.state !== "idle" && (
        <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-sm">
          <ProgressBar state={run.state} percent={run.percent} />
          {run.message && <p>{run.message}</p>}
          {lastLog && <p className={LEVEL_CLASS[lastLog.level] ?? "text-text-muted"}>{lastLog.message}</p>}
          {run.notice && (
            <p role="status" className="text-warning">
              {run.notice}
            </p>
          )}
          {run.error && (
            <p role="alert" className="text-danger">
              {run.error}
            </p>
          )}
          <LogList logs={run.logs} debug={debug} onDebug={(on) => (write_debug_logs(on), setDebug(on))} />
        </div>
      )}

      {run.state === "completed" && (run.reportId || run.files) && (
        <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-sm">
          {run.reportId && (
            <div className="flex items-center gap-3">
              <span className="font-medium text-success">{T.reportReady}</span>
              <Button
                onClick={() =>
                  void open_report_window(run.reportId!).catch((e) =>
                    ui_logger.warn("automation", "rapor penceresi açılamadı: " + error_text(e)),
                  )
                }
              >
                {T.openReport}
              </Button>
            </div>
          )}
          {run.files && run.files.fileCount > 0 && (
            <div className="flex items-center gap-3">
              <span>
                {run.files.fileCount}
                {T.filesMade}
              </span>
              <Button variant="secondary" onClick={() => openPath(run.files!.dir, T.outputsFailed, setResultError)}>
                {T.openOutputs}
              </Button>
            </div>
          )}
        </div>
      )}

      {run.observation && run.state !== "running" && (
        <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-sm">
          <p className="font-medium">
            {T.observationReady}
            {run.observation.findings.length > 0 && <span className="ml-1 text-warning">{T.observationFindings}</span>}
          </p>
          <div className="flex gap-2">
            <Button variant="secondary" onClick={() => setObservationOpen(true)}>
              {T.showObservation}
            </Button>
            <Button
              variant="secondary"
              onClick={() => openPath(run.observation!.sendDir, T.observationFolderFailed, setResultError)}
            >
              {T.openFolder}
            </Button>
          </div>
        </div>
      )}
      {resultError && (
        <p role="alert" className="px-4 pb-3 text-sm text-danger">
          {resultError}
        </p>
      )}

      {recent.length > 0 && (
        <div className="border-t border-border px-4 py-2 text-sm">
          <button
            type="button"
            aria-expanded={recentOpen}
            onClick={() => setRecentOpen((o) => !o)}
            className="text-text-muted hover:text-text"
          >
            {recentOpen ? "▾" : "▸"} {T.recentRuns} ({recent.length})
          </button>
          {recentOpen && (
            <ul className="mt-2 flex flex-col gap-1" aria-label={T.recentRuns}>
              {recent.map((r) => (
                <li key={r.key} className="flex flex-wrap items-center gap-3 rounded-lg bg-bg-secondary px-3 py-1.5">
                  <span className="tabular-nums">{r.started}</span>
                  <span className="font-medium">{r.status}</span>
                  {r.duration && <span className="text-text-muted">{r.duration}</span>}
                  {r.progress !== null && <span className="text-text-muted">%{r.progress}</span>}
                  <span className="text-text-muted">{r.files}</span>
                  <Button
                    variant="link"
                    className="ml-auto"
                    onClick={() => openPath(r.dir, T.folderFailed, setBannerError)}
                  >
                    {T.openFolder}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {settingsOpen && (
        <CardSettingsDialog
          automation={automation}
          display={display}
          onDisplay={changeDisplay}
          values={values}
          onValue={changeValue}
          onClose={() => setSettingsOpen(false)}
        />
      )}
      {resetOpen && resume && (
        <ResetDialog
          checkpoints={resume.checkpoints}
          onConfirm={(keys) => void confirmReset(keys)}
          onClose={() => setResetOpen(false)}
        />
      )}
      {observationOpen && run.observation && (
        <ObservationOutputDialog output={run.observation} subtitle={title} onClose={() => setObservationOpen(false)} />
      )}
    </article>
  );
}

const LEVEL_CLASS: Record<string, string> = {
  error: "text-danger",
  warn: "text-warning",
  ok: "text-success",
};

const BAR_CLASS: Record<RunState, string> = {
  idle: "bg-border-strong",
  running: "bg-accent",
  completed: "bg-success",
  failed: "bg-danger",
  cancelled: "bg-warning",
};

function StatusMark({ state }: { state: RunState }) {
  const mark: Record<RunState, string> = {
    idle: "○",
    running: "◌",
    completed: "✓",
    failed: "✕",
    cancelled: "■",
  };
  const colour: Record<RunState, string> = {
    idle: "text-text-subtle",
    running: "text-accent animate-spin",
    completed: "text-success",
    failed: "text-danger",
    cancelled: "text-warning",
  };
  return (
    <span
      role="img"
      aria-label={STATUS_TITLE[state]}
      title={STATUS_TITLE[state]}
      className={`mt-0.5 inline-block w-5 text-center text-base leading-5 ${colour[state]}`}
    >
      {mark[state]}
    </span>
  );
}

function ProgressBar({ state, percent }: { state: RunState; percent: number }) {
  return (
    <div className="flex items-center gap-3">
      <div
        role="progressbar"
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
        className="h-2 flex-1 overflow-hidden rounded-full bg-bg-tertiary"
      >
        <div className={`h-full transition-[width] ${BAR_CLASS[state]}`} style={{ width: `${percent}%` }} />
      </div>
      <span className="w-12 text-right text-xs tabular-nums">%{Math.round(percent)}</span>
    </div>
  );
}

const LogLine = memo(function LogLine({ entry, debug }: { entry: LogEntry; debug: boolean }) {
  const time = debug && entry.timestamp ? short_time(entry.timestamp) : null;
  return (
    <li className={`font-mono text-xs ${LEVEL_CLASS[entry.level] ?? "text-text"}`}>
      {time && <span className="mr-2 text-text-muted">{time}</span>}
      {debug && entry.channel === "debug" && <span className="mr-1 text-discovery">{T.debugTag}</span>}
      {entry.message}
    </li>
  );
});

const TIME = new Intl.DateTimeFormat("tr-TR", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
function short_time(iso: string): string | null {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : TIME.format(new Date(t));
}

/** Lines per block of the log list. */
const BLOCK = 100;

/** The log in blocks that keep their identity while the log only grows, so a new line renders
 *  its own block rather than every line again. */
function useLogBlocks(logs: LogEntry[]): LogEntry[][] {
  const cache = useRef<{ logs: LogEntry[]; blocks: LogEntry[][] }>({ logs: [], blocks: [] });
  const c = cache.current;
  if (c.logs !== logs) {
    const n = c.logs.length;
    const grew = logs.length >= n && (n === 0 || (logs[0] === c.logs[0] && logs[n - 1] === c.logs[n - 1]));
    const keep = grew ? Math.floor(n / BLOCK) : 0;
    const blocks = c.blocks.slice(0, keep);
    for (let i = keep * BLOCK; i < logs.length; i += BLOCK) blocks.push(logs.slice(i, i + BLOCK));
    cache.current = { logs, blocks };
  }
  return cache.current.blocks;
}

const LogBlock = memo(function LogBlock({ entries, debug }: { entries: LogEntry[]; debug: boolean }) {
  return entries.map((l, i) => (is_visible_log(l, debug) ? <LogLine key={i} entry={l} debug={debug} /> : null));
});

function LogList({ logs, debug, onDebug }: { logs: LogEntry[]; debug: boolean; onDebug: (on: boolean) => void }) {
  const box = useRef<HTMLUListElement>(null);
  const frame = useRef(0);
  const blocks = useLogBlocks(logs);
  const count = useMemo(() => logs.reduce((n, l) => (is_visible_log(l, debug) ? n + 1 : n), 0), [logs, debug]);
  // To the newest line on every entry; lines arriving within one frame scroll once.
  useEffect(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = box.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
  }, [logs]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <span className="text-xs font-medium text-text-muted">
          {T.logTitle} ({count})
        </span>
        <label className="flex items-center gap-1.5 text-xs text-text-muted">
          <input type="checkbox" checked={debug} onChange={(e) => onDebug(e.target.checked)} />
          {T.debugLogs}
        </label>
      </div>
      {count === 0 ? (
        <p className="text-xs text-text-muted">{T.noLog}</p>
      ) : (
        <ul ref={box} aria-label={T.logTitle} className="max-h-48 overflow-y-auto rounded-lg bg-bg-secondary px-3 py-2">
          {blocks.map((b, i) => (
            <LogBlock key={i} entries={b} debug={debug} />
          ))}
        </ul>
      )}
    </div>
  );
}
