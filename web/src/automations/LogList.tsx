// The run's log under the card: the lines in blocks that keep their identity as the log grows,
// the debug switch, and a scroll to the newest line.
import { memo, useEffect, useMemo, useRef } from "react";
import { is_visible_log, type LogEntry } from "./model";
import { CARD_TEXT as T } from "./texts";

export const LEVEL_CLASS: Record<string, string> = {
  error: "text-danger",
  warn: "text-warning",
  ok: "text-success",
};

const LogLine = memo(function LogLine({ entry, debug }: { entry: LogEntry; debug: boolean }) {
  const time = debug && entry.timestamp ? shortTime(entry.timestamp) : null;
  return (
    <li className={`font-mono text-xs ${LEVEL_CLASS[entry.level] ?? "text-text"}`}>
      {time && <span className="mr-2 text-text-muted">{time}</span>}
      {debug && entry.channel === "debug" && <span className="mr-1 text-discovery">{T.debugTag}</span>}
      {entry.message}
    </li>
  );
});

const TIME = new Intl.DateTimeFormat("tr-TR", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
function shortTime(iso: string): string | null {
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

export function LogList({
  logs,
  debug,
  onDebug,
}: {
  logs: LogEntry[];
  debug: boolean;
  onDebug: (on: boolean) => void;
}) {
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
