// The run's log under the card: the lines, added to the list as they arrive, the debug switch, and
// a scroll to the newest line.
import { memo, useEffect, useLayoutEffect, useRef } from "react";
import { isVisibleLog, type LogEntry, type LogSnapshot } from "./model";
import { CARD_TEXT as T } from "./texts";

export const LEVEL_CLASS: Record<string, string> = {
  error: "text-danger",
  warn: "text-warning",
  ok: "text-success",
};

/** One line as the list shows it: its level's colour, with developer lines the time and a debug
 *  tag, then the message. */
function lineElement(entry: LogEntry, debug: boolean): HTMLLIElement {
  const li = document.createElement("li");
  li.className = `font-mono text-xs ${LEVEL_CLASS[entry.level] ?? "text-text"}`;
  const time = debug && entry.timestamp ? shortTime(entry.timestamp) : null;
  if (time) li.append(span("mr-2 text-text-muted", time));
  if (debug && entry.channel === "debug") li.append(span("mr-1 text-discovery", T.debugTag));
  li.append(entry.message);
  return li;
}

function span(className: string, text: string): HTMLSpanElement {
  const el = document.createElement("span");
  el.className = className;
  el.textContent = text;
  return el;
}

const TIME = new Intl.DateTimeFormat("tr-TR", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
function shortTime(iso: string): string | null {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : TIME.format(new Date(t));
}

const NO_LINES: LogSnapshot = { all: [], length: 0 };

/** The lines of `log` that `before` had too: all of them while the run's log only grew. */
const keptLines = (before: LogSnapshot, log: LogSnapshot) =>
  before.all === log.all && before.length <= log.length ? before.length : 0;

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
  const shown = useRef<{ list: HTMLUListElement; log: LogSnapshot; debug: boolean } | null>(null);
  const count = useVisibleCount(log, debug);
  // The lines go into the list by hand as they arrive, in the same commit: a run logs thousands
  // of them one by one, and rendering the list again for each costs far more than adding one.
  // Anything but new lines at the end (another run, the debug switch, a new list) fills it afresh.
  useLayoutEffect(() => {
    const list = box.current;
    if (!list) return;
    const s = shown.current;
    const same = s !== null && s.list === list && s.debug === debug;
    const from = same ? keptLines(s.log, log) : 0;
    if (from === 0) list.replaceChildren();
    for (let i = from; i < log.length; i++) {
      if (isVisibleLog(log.all[i], debug)) list.append(lineElement(log.all[i], debug));
    }
    shown.current = { list, log, debug };
  }, [log, debug]);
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
        <ul
          ref={box}
          aria-label={T.logTitle}
          className="max-h-48 overflow-y-auto rounded-lg bg-bg-secondary px-3 py-2"
        />
      )}
    </div>
  );
}
