// The run's log under the card: the lines in blocks and groups that keep their identity as the log
// grows, the debug switch, and a scroll to the newest line.
import { memo, useEffect, useRef } from "react";
import { isVisibleLog, type LogEntry, type LogSnapshot } from "./model";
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

/** Lines per block and blocks per group: a new line renders its own block and group again, and
 *  past those only compares a few dozen closed ones, however long the log has grown. */
const BLOCK = 32;
const GROUP = 32;

interface Layout {
  log: LogSnapshot;
  blocks: LogEntry[][];
  groups: LogEntry[][][];
}

const NO_LINES: LogSnapshot = { all: [], length: 0 };

/** The lines of `log` that `before` had too: all of them while the run's log only grew. */
const keptLines = (before: LogSnapshot, log: LogSnapshot) =>
  before.all === log.all && before.length <= log.length ? before.length : 0;

/** The log in blocks of lines and groups of blocks that keep their identity while the log only
 *  grows; another run's log is laid out afresh. */
function useLogGroups(log: LogSnapshot): LogEntry[][][] {
  const cache = useRef<Layout>({ log: NO_LINES, blocks: [], groups: [] });
  const c = cache.current;
  if (c.log !== log) {
    const keptBlocks = Math.floor(keptLines(c.log, log) / BLOCK);
    const blocks = c.blocks.slice(0, keptBlocks);
    for (let i = keptBlocks * BLOCK; i < log.length; i += BLOCK) {
      blocks.push(log.all.slice(i, Math.min(i + BLOCK, log.length)));
    }
    const keptGroups = Math.floor(keptBlocks / GROUP);
    const groups = c.groups.slice(0, keptGroups);
    for (let i = keptGroups * GROUP; i < blocks.length; i += GROUP) groups.push(blocks.slice(i, i + GROUP));
    cache.current = { log, blocks, groups };
  }
  return cache.current.groups;
}

/** How many lines show, counting only the new ones while the log grows. */
function useVisibleCount(log: LogSnapshot, debug: boolean): number {
  const cache = useRef({ log: NO_LINES, debug, count: 0 });
  const c = cache.current;
  if (c.log !== log || c.debug !== debug) {
    const kept = c.debug === debug ? keptLines(c.log, log) : 0;
    let count = kept > 0 ? c.count : 0;
    for (let i = kept; i < log.length; i++) if (isVisibleLog(log.all[i], debug)) count++;
    cache.current = { log, debug, count };
  }
  return cache.current.count;
}

const LogBlock = memo(function LogBlock({ entries, debug }: { entries: LogEntry[]; debug: boolean }) {
  return entries.map((l, i) => (isVisibleLog(l, debug) ? <LogLine key={i} entry={l} debug={debug} /> : null));
});

const LogGroup = memo(function LogGroup({ blocks, debug }: { blocks: LogEntry[][]; debug: boolean }) {
  return blocks.map((b, i) => <LogBlock key={i} entries={b} debug={debug} />);
});

const DebugSwitch = memo(function DebugSwitch({ debug, onDebug }: { debug: boolean; onDebug: (on: boolean) => void }) {
  return (
    <label className="flex items-center gap-1.5 text-xs text-text-muted">
      <input type="checkbox" checked={debug} onChange={(e) => onDebug(e.target.checked)} />
      {T.debugLogs}
    </label>
  );
});

export function LogList({ log, debug, onDebug }: { log: LogSnapshot; debug: boolean; onDebug: (on: boolean) => void }) {
  const box = useRef<HTMLUListElement>(null);
  const frame = useRef(0);
  const groups = useLogGroups(log);
  const count = useVisibleCount(log, debug);
  // To the newest line on every entry; lines arriving within one frame scroll once.
  useEffect(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = box.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
  }, [log]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <span className="text-xs font-medium text-text-muted">
          {T.logTitle} ({count})
        </span>
        <DebugSwitch debug={debug} onDebug={onDebug} />
      </div>
      {count === 0 ? (
        <p className="text-xs text-text-muted">{T.noLog}</p>
      ) : (
        <ul ref={box} aria-label={T.logTitle} className="max-h-48 overflow-y-auto rounded-lg bg-bg-secondary px-3 py-2">
          {groups.map((g, i) => (
            <LogGroup key={i} blocks={g} debug={debug} />
          ))}
        </ul>
      )}
    </div>
  );
}
