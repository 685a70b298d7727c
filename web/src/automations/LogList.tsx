// The run's log under the card: the lines, added to the list as they arrive, the debug switch, and
// a scroll to the newest line.
import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { isVisibleLog, type LogEntry, type LogSnapshot } from "./model";
import { CARD_TEXT as T } from "./texts";
import type { RunLog } from "./useAutomationRun";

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

/** How many lines of a log show, counting only the new ones while the log grows. */
function visibleCounter() {
  let seen = NO_LINES;
  let seenDebug = false;
  let count = 0;
  return (log: LogSnapshot, debug: boolean): number => {
    if (log === seen && debug === seenDebug) return count;
    const kept = debug === seenDebug ? keptLines(seen, log) : 0;
    if (kept === 0) count = 0;
    for (let i = kept; i < log.length; i++) if (isVisibleLog(log.all[i], debug)) count++;
    seen = log;
    seenDebug = debug;
    return count;
  };
}

/** The newest line of a log that shows, looking only at the new ones while the log grows. */
function lastVisibleFinder() {
  let seen = NO_LINES;
  let seenDebug = false;
  let last: LogEntry | null = null;
  return (log: LogSnapshot, debug: boolean): LogEntry | null => {
    if (log === seen && debug === seenDebug) return last;
    const kept = debug === seenDebug ? keptLines(seen, log) : 0;
    if (kept === 0) last = null;
    for (let i = log.length - 1; i >= kept; i--) {
      if (isVisibleLog(log.all[i], debug)) {
        last = log.all[i];
        break;
      }
    }
    seen = log;
    seenDebug = debug;
    return last;
  };
}

/**
 * The one text of an element drawn by hand: a line changes only the characters of its text node,
 * where setting the element's text would replace the node (and read it back to compare).
 */
function drawnText() {
  let drawn: { el: HTMLElement; node: Text } | null = null;
  return {
    set(el: HTMLElement, text: string): void {
      if (drawn === null || drawn.el !== el || drawn.node.parentNode !== el) {
        const node = document.createTextNode(text);
        el.replaceChildren(node);
        drawn = { el, node };
      } else if (drawn.node.data !== text) drawn.node.data = text;
    },
  };
}

/** A log's lines, read when they change. */
type Lines = Pick<RunLog, "lines" | "subscribe">;

/**
 * Runs `draw(true)` now and `draw(false)` at every new line, outside React's renders: a run logs
 * thousands of lines one by one, and rendering again for each costs far more than writing the
 * one that changed. React renders again only when `shows` changes (whether there is anything to
 * show).
 */
function useDrawnLog(log: Lines, shows: () => boolean, draw: (now: boolean) => void, deps: unknown[]): boolean {
  const any = useSyncExternalStore(log.subscribe, shows);
  useLayoutEffect(() => {
    draw(true);
    return log.subscribe(() => draw(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `draw` reads what `deps` name
  }, [log, any, ...deps]);
  return any;
}

/**
 * A write of what sums the lines up (a count, the newest line, the scroll to it), done once at
 * the next frame however many lines came before it: written at every line, each text would be
 * laid out again for a frame that shows only the last. `later` puts the write off to the frame
 * (the latest one asked for is the one done); `now` does it at once, dropping one put off.
 */
function useFrameWrite() {
  const pending = useRef<{ frame: number; write: () => void } | null>(null);
  useEffect(
    () => () => {
      if (pending.current) cancelAnimationFrame(pending.current.frame);
      pending.current = null;
    },
    [],
  );
  const [writes] = useState(() => ({
    later(write: () => void): void {
      if (pending.current) {
        pending.current.write = write;
        return;
      }
      const p = { frame: 0, write };
      p.frame = requestAnimationFrame(() => {
        pending.current = null;
        p.write();
      });
      pending.current = p;
    },
    now(write: () => void): void {
      if (pending.current) cancelAnimationFrame(pending.current.frame);
      pending.current = null;
      write();
    },
  }));
  return writes;
}

const DebugSwitch = memo(function DebugSwitch({ debug, onDebug }: { debug: boolean; onDebug: (on: boolean) => void }) {
  return (
    <label className="flex items-center gap-1.5 text-xs text-text-muted">
      <input type="checkbox" checked={debug} onChange={(e) => onDebug(e.target.checked)} />
      {T.debugLogs}
    </label>
  );
});

export const LogList = memo(function LogList({
  log,
  debug,
  onDebug,
}: {
  log: Lines;
  debug: boolean;
  onDebug: (on: boolean) => void;
}) {
  const box = useRef<HTMLUListElement>(null);
  const title = useRef<HTMLSpanElement>(null);
  const shown = useRef<{ list: HTMLUListElement; lines: LogSnapshot; debug: boolean } | null>(null);
  const [count] = useState(visibleCounter);
  const [titleText] = useState(drawnText);
  const frame = useFrameWrite();
  // The new lines go into the page by hand as they arrive; anything but new lines at the end
  // (another run, the debug switch, a new list) fills the list afresh. The title's count and the
  // scroll to the newest line follow at the frame.
  const any = useDrawnLog(
    log,
    () => count(log.lines(), debug) > 0,
    (now) => {
      const writeTitle = () => {
        if (title.current) titleText.set(title.current, `${T.logTitle} (${count(log.lines(), debug)})`);
      };
      if (now) frame.now(writeTitle);
      frame.later(() => {
        writeTitle();
        const el = box.current;
        if (el) el.scrollTop = el.scrollHeight;
      });
      const lines = log.lines();
      const list = box.current;
      if (!list) return;
      const s = shown.current;
      if (s !== null && s.list === list && s.debug === debug && s.lines === lines) return;
      const from = s !== null && s.list === list && s.debug === debug ? keptLines(s.lines, lines) : 0;
      if (from === 0) list.replaceChildren();
      for (let i = from; i < lines.length; i++) {
        if (isVisibleLog(lines.all[i], debug)) list.append(lineElement(lines.all[i], debug));
      }
      shown.current = { list, lines, debug };
    },
    [debug],
  );
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <span ref={title} className="text-xs font-medium text-text-muted" />
        <DebugSwitch debug={debug} onDebug={onDebug} />
      </div>
      {any ? (
        <ul
          ref={box}
          aria-label={T.logTitle}
          className="max-h-48 overflow-y-auto rounded-lg bg-bg-secondary px-3 py-2"
        />
      ) : (
        <p className="text-xs text-text-muted">{T.noLog}</p>
      )}
    </div>
  );
});

/** The newest line that shows, under the run's progress, in its level's colour. */
export const LastLogLine = memo(function LastLogLine({ log, debug }: { log: Lines; debug: boolean }) {
  const line = useRef<HTMLParagraphElement>(null);
  const [last] = useState(lastVisibleFinder);
  const [text] = useState(drawnText);
  const colour = useRef<{ p: HTMLParagraphElement; className: string } | null>(null);
  const frame = useFrameWrite();
  const any = useDrawnLog(
    log,
    () => last(log.lines(), debug) !== null,
    (now) => {
      const write = () => {
        const entry = last(log.lines(), debug);
        const p = line.current;
        if (!p || !entry) return;
        const className = LEVEL_CLASS[entry.level] ?? "text-text-muted";
        if (colour.current?.p !== p || colour.current.className !== className) {
          p.className = className;
          colour.current = { p, className };
        }
        text.set(p, entry.message);
      };
      if (now) frame.now(write);
      else frame.later(write);
    },
    [debug],
  );
  return any && <p ref={line} />;
});
