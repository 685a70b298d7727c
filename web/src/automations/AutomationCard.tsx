// One automation: its settings, a run with live progress and log, the engine's questions (through
// the window's one prompt dialog), cancel, resume or reset of an interrupted run, and its results.
import { useCallback, useMemo, useState } from "react";
import { useCloudAuth } from "../cloud/sessionStore";
import { Button } from "../components/Button";
import { ProgressBar, type ProgressTone } from "../components/ProgressBar";
import { useAuthStore, useHbysSummary } from "../hbys/authStore";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { useCardSettings, useRunRecords } from "./cardState";
import { CardSettingsDialog } from "./CardSettingsDialog";
import { LastLogLine, LogList } from "./LogList";
import {
  currentOf,
  engineRuns,
  headerUnits,
  isResumable,
  lacksUnit,
  readDebugLogs,
  recentRuns,
  resumeBanner,
  settingValueText,
  unitSummary,
  writeDebugLogs,
  type AutomationDescriptor,
  type RecentRunRow,
  type RunState,
} from "./model";
import { ResetDialog } from "./ResetDialog";
import { RunResults } from "./RunResults";
import { CARD_TEXT as T, LIST_TEXT, RESET_TEXT, STATUS_TITLE } from "./texts";
import { useAutomationRun } from "./useAutomationRun";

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

  const { values, display, changeValue, changeDisplay } = useCardSettings(automation);
  const {
    run,
    log,
    askStop,
    setAskStop,
    start: startRun,
    stop,
    clear,
  } = useAutomationRun({
    automation,
    values,
    hbysConnected: hbys.connected,
    currentAccountId,
    storageUserId: userId,
  });
  // Read again whenever a run has ended.
  const ended = run.state === "completed" || run.state === "failed" || run.state === "cancelled";
  const { resume, current, runs, refresh: refreshResume } = useRunRecords(id, ended);

  const [expanded, setExpanded] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [bannerError, setBannerError] = useState<string | null>(null);
  const [resultError, setResultError] = useState<string | null>(null);
  const [debug, setDebug] = useState(readDebugLogs);
  const changeDebug = useCallback((on: boolean) => {
    writeDebugLogs(on);
    setDebug(on);
  }, []);

  const start = (withResume: boolean) => {
    setBannerError(null);
    setResultError(null);
    const refused = startRun(withResume);
    if (refused) setBannerError(refused);
  };

  const clearCard = () => {
    clear();
    setResultError(null);
  };

  const confirmReset = async (keys: string[] | null) => {
    setResetOpen(false);
    setBannerError(null);
    try {
      const status = await invoke_logged("automation_status").catch(() => null);
      if (engineRuns(currentOf(status), id)) {
        setBannerError(RESET_TEXT.stillRunning);
        return;
      }
      await invoke_logged("automation_resume_clear", keys ? { automationId: id, keys } : { automationId: id });
      clearCard();
    } catch (e) {
      setBannerError(RESET_TEXT.failed + errorText(e));
    } finally {
      refreshResume();
    }
  };

  const openPath = (path: string, failure: string, onError: (t: string) => void) => {
    invoke_logged("artifact_open_path", { path }).catch((e) => onError(failure + errorText(e)));
  };

  const resumable = isResumable(resume, run.state, current, id);
  const noUnit = lacksUnit(automation.configSchema, values);
  const units = headerUnits(automation.configSchema, values);
  const title = display.name ?? automation.name;
  const runDisabled = !sidecarReady || noUnit;
  const runHint = !sidecarReady ? T.waitEngine : noUnit ? T.pickUnitFirst : undefined;
  const recent = useMemo(() => recentRuns(runs, id), [runs, id]);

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
                  {unitSummary(units)}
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
                    start(true);
                  }}
                >
                  {T.resume}
                </Button>
              </>
            ) : run.state === "idle" ? (
              <Button disabled={runDisabled} title={runHint} onClick={() => start(false)}>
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
                  <dd>{settingValueText(field, values[key])}</dd>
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
          {resumable && resume && <p>{resumeBanner(resume)}</p>}
          {bannerError && <p>{bannerError}</p>}
        </div>
      )}

      {run.state !== "idle" && (
        <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-sm">
          <RunProgress state={run.state} percent={run.percent} />
          {run.message && <p>{run.message}</p>}
          <LastLogLine log={log} debug={debug} />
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
          <LogList log={log} debug={debug} onDebug={changeDebug} />
        </div>
      )}

      <RunResults run={run} subtitle={title} onOpenPath={(path, failure) => openPath(path, failure, setResultError)} />
      {resultError && (
        <p role="alert" className="px-4 pb-3 text-sm text-danger">
          {resultError}
        </p>
      )}

      {recent.length > 0 && (
        <RecentRuns runs={recent} onOpen={(dir) => openPath(dir, T.folderFailed, setBannerError)} />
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
    </article>
  );
}

const BAR_TONE: Record<RunState, ProgressTone> = {
  idle: "muted",
  running: "accent",
  completed: "success",
  failed: "danger",
  cancelled: "warning",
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

function RunProgress({ state, percent }: { state: RunState; percent: number }) {
  return (
    <div className="flex items-center gap-3">
      <ProgressBar percent={percent} tone={BAR_TONE[state]} className="flex-1" />
      <span className="w-12 text-right text-xs tabular-nums">%{Math.round(percent)}</span>
    </div>
  );
}

/** The card's last runs, folded until asked for; each opens its folder. */
function RecentRuns({ runs, onOpen }: { runs: RecentRunRow[]; onOpen: (dir: string) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="border-t border-border px-4 py-2 text-sm">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="text-text-muted hover:text-text"
      >
        {open ? "▾" : "▸"} {T.recentRuns} ({runs.length})
      </button>
      {open && (
        <ul className="mt-2 flex flex-col gap-1" aria-label={T.recentRuns}>
          {runs.map((r) => (
            <li key={r.key} className="flex flex-wrap items-center gap-3 rounded-lg bg-bg-secondary px-3 py-1.5">
              <span className="tabular-nums">{r.started}</span>
              <span className="font-medium">{r.status}</span>
              {r.duration && <span className="text-text-muted">{r.duration}</span>}
              {r.progress !== null && <span className="text-text-muted">%{r.progress}</span>}
              <span className="text-text-muted">{r.files}</span>
              <Button variant="link" className="ml-auto" onClick={() => onOpen(r.dir)}>
                {T.openFolder}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
