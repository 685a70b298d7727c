// The web interface's own log: a bounded buffer of lines sent in batches to the native log file.
import { createStore } from "zustand";
import { shell } from "../shell/adapter";
import type { LogLevel, UiLogEntry } from "../types";
import { cutUnits, wellFormed } from "./text";

export const LOG_BUFFER_CAPACITY = 400;
export const LOG_FLUSH_THRESHOLD = 50;
export const LOG_FLUSH_INTERVAL_MS = 2000;
export const LOG_MESSAGE_MAX_UNITS = 2000;
export const CONSOLE_JSON_MAX_UNITS = 300;
/** The native side writes at most this many entries of one call; longer batches go in parts. */
export const NATIVE_BATCH_LIMIT = 200;

export const LOG_BATCH_COMMAND = "frontend_log_batch";
export const DROPPED_SUFFIX = " log satırı buffer dolu olduğu için düştü";
export const BRIDGE_INSTALLED_TEXT = "ui log köprüsü kuruldu";

interface BridgeHooks {
  onError: (e: ErrorEvent) => void;
  onRejection: (e: PromiseRejectionEvent) => void;
  onUnload: () => void;
  timer: ReturnType<typeof setInterval> | null;
  console: { error: typeof console.error; warn: typeof console.warn } | null;
}

interface UiLogState {
  buffer: UiLogEntry[];
  dropped: number;
  flushing: boolean;
  /** The page's hooks once the bridge is installed. */
  installed: BridgeHooks | null;
  /** Back to a fresh page: hooks removed, console restored, buffer and counters emptied. */
  reset: () => void;
}

const fresh = { buffer: [] as UiLogEntry[], dropped: 0, flushing: false, installed: null };

// The buffer grows in place: a line is logged far more often than anything reads the store.
const uiLogStore = createStore<UiLogState>()((set, get) => ({
  ...fresh,
  buffer: [],
  reset: () => {
    const hooks = get().installed;
    if (hooks) {
      window.removeEventListener("error", hooks.onError);
      window.removeEventListener("unhandledrejection", hooks.onRejection);
      window.removeEventListener("beforeunload", hooks.onUnload);
      if (hooks.timer !== null) clearInterval(hooks.timer);
      if (hooks.console) {
        console.error = hooks.console.error;
        console.warn = hooks.console.warn;
      }
    }
    set({ ...fresh, buffer: [] });
  },
}));

const log = () => uiLogStore.getState();

/** Adds one line; never blocks or throws. */
export function ui_log(level: LogLevel, scope: string, message: string): void {
  const { buffer } = log();
  if (buffer.length >= LOG_BUFFER_CAPACITY) {
    uiLogStore.setState({ dropped: log().dropped + 1 });
    return;
  }
  buffer.push({ level, scope, message: cutUnits(wellFormed(String(message)), LOG_MESSAGE_MAX_UNITS) });
  if (buffer.length >= LOG_FLUSH_THRESHOLD) void flush_ui_log();
}

export const ui_logger = {
  info: (scope: string, message: string) => ui_log("info", scope, message),
  warn: (scope: string, message: string) => ui_log("warn", scope, message),
  error: (scope: string, message: string) => ui_log("error", scope, message),
};

/**
 * Sends the buffer through the raw bridge (a logged call would log its own failure and feed the
 * buffer again). Lines logged meanwhile wait for the next trigger.
 */
export async function flush_ui_log(): Promise<void> {
  const { flushing, buffer: batch, dropped } = log();
  if (flushing || batch.length === 0 || !shell.available) return;
  uiLogStore.setState({ flushing: true, buffer: [], dropped: 0 });
  if (dropped > 0) batch.push({ level: "warn", scope: "logger", message: dropped + DROPPED_SUFFIX });
  for (let start = 0; start < batch.length; start += NATIVE_BATCH_LIMIT) {
    const entries = batch.slice(start, start + NATIVE_BATCH_LIMIT);
    try {
      await shell.invoke(LOG_BATCH_COMMAND, { entries });
    } catch {
      // A refused part is not retried nor reported: reporting would feed this same path.
    }
  }
  uiLogStore.setState({ flushing: false });
}

function stackLine2(err: Error): string {
  const line = typeof err.stack === "string" ? err.stack.split("\n")[1] : undefined;
  return line ? line.trim() : "";
}

function jsonText(v: unknown): string {
  try {
    const json = JSON.stringify(v);
    return json === undefined ? String(v) : cutUnits(json, CONSOLE_JSON_MAX_UNITS);
  } catch {
    return String(v);
  }
}

/** One text for the arguments of a console call. */
export function format_console_args(args: readonly unknown[]): string {
  return args
    .map((v) => {
      if (v instanceof Error) {
        const where = stackLine2(v);
        return where ? `${v.message} (${where})` : v.message;
      }
      if (typeof v === "string") return v;
      return jsonText(v);
    })
    .join(" ");
}

/**
 * The text of a rejection or thrown value: an Error's message, a text as it is, the `message` of
 * an object that carries one (the {kind, message} rejections), else compact JSON.
 */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  if (e !== null && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return jsonText(e);
}

/** Error hooks, console tee and flush triggers; once per page, each step on its own. */
export function install_ui_log_bridge(): void {
  if (log().installed) return;
  const hooks: BridgeHooks = {
    onError: (e) => ui_log("error", "window", `uncaught: ${e.message} @ ${e.filename || "?"}:${e.lineno || "?"}`),
    onRejection: (e) =>
      ui_log(
        "error",
        "window",
        "unhandled rejection: " + (e.reason instanceof Error ? e.reason.message : String(e.reason)),
      ),
    onUnload: () => void flush_ui_log(),
    timer: null,
    console: null,
  };
  uiLogStore.setState({ installed: hooks });
  try {
    window.addEventListener("error", hooks.onError);
    window.addEventListener("unhandledrejection", hooks.onRejection);
  } catch {
    /* the other steps still run */
  }
  try {
    const original = { error: console.error, warn: console.warn };
    console.error = (...args: unknown[]) => {
      original.error.apply(console, args);
      ui_log("error", "console", format_console_args(args));
    };
    console.warn = (...args: unknown[]) => {
      original.warn.apply(console, args);
      ui_log("warn", "console", format_console_args(args));
    };
    hooks.console = original;
  } catch {
    /* the other steps still run */
  }
  try {
    hooks.timer = setInterval(() => void flush_ui_log(), LOG_FLUSH_INTERVAL_MS);
    window.addEventListener("beforeunload", hooks.onUnload);
    ui_logger.info("logger", BRIDGE_INSTALLED_TEXT);
  } catch {
    /* nothing left to do */
  }
}

/** What is waiting to be sent, for tests. */
export function pendingUiLog(): { entries: readonly UiLogEntry[]; dropped: number } {
  return { entries: log().buffer, dropped: log().dropped };
}
