// The module's event log: newest first, at most 200 lines, in memory only; and the log panel's
// height and debug switch, kept in browser storage as a plain JSON object.
import { create } from "zustand";
import { storageGet, storageSet, type StorageKey } from "../lib/storage";
import { forgetAtChange } from "../shell/doctorTurn";

export type EventSeverity = "info" | "success" | "warning" | "alarm";
export type EventChannel = "user" | "debug";

export interface EventLogEntry {
  id: string;
  /** Local time, "HH:MM:SS". */
  time: string;
  message: string;
  severity: EventSeverity;
  channel: EventChannel;
}

export const EVENT_LOG_MAX = 200;

const TIME = new Intl.DateTimeFormat("tr-TR", {
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
});

/** Four random base-36 characters. */
function suffix(): string {
  let out = "";
  for (let i = 0; i < 4; i++) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export function makeEntry(
  message: string,
  severity: EventSeverity = "info",
  channel: EventChannel = "user",
  now: number = Date.now(),
): EventLogEntry {
  return { id: `ev_${now}_${suffix()}`, time: TIME.format(now), message, severity, channel };
}

/** One copied line: `${time} [${severity}] ${message}`. */
export function copyLine(e: EventLogEntry): string {
  return `${e.time} [${e.severity}] ${e.message}`;
}

export interface EventLogState {
  entries: EventLogEntry[];
  add: (message: string, severity?: EventSeverity, channel?: EventChannel) => void;
  clear: () => void;
  reset: () => void;
}

export const useEventLog = create<EventLogState>()((set) => ({
  entries: [],
  add: (message, severity, channel) =>
    set((s) => ({ entries: [makeEntry(message, severity, channel), ...s.entries].slice(0, EVENT_LOG_MAX) })),
  clear: () => set({ entries: [] }),
  reset: () => set({ entries: [] }),
}));
forgetAtChange(() => useEventLog.getState().clear());

/** Writes one line to the event log from anywhere (hooks, stores, event handlers). */
export function logEvent(message: string, severity?: EventSeverity, channel?: EventChannel): void {
  useEventLog.getState().add(message, severity, channel);
}

// ---- panel settings -----------------------------------------------------------------------------

export const EVENT_LOG_PANEL_KEY: StorageKey = "nuvak.alarm.eventLog";
export const PANEL_MIN_HEIGHT = 120;
export const PANEL_MAX_HEIGHT = 480;

export interface PanelSettings {
  height: number;
  showDebug: boolean;
}

export const PANEL_DEFAULTS: PanelSettings = { height: 200, showDebug: false };

export function clampPanelHeight(h: number): number {
  return Math.min(PANEL_MAX_HEIGHT, Math.max(PANEL_MIN_HEIGHT, Math.round(h)));
}

/** The stored panel settings; a missing or unreadable value gives the defaults. */
export function readPanelSettings(): PanelSettings {
  const raw = storageGet("local", EVENT_LOG_PANEL_KEY);
  if (raw === null) return { ...PANEL_DEFAULTS };
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return { ...PANEL_DEFAULTS };
  }
  if (typeof v !== "object" || v === null) return { ...PANEL_DEFAULTS };
  const o = v as Record<string, unknown>;
  return {
    height:
      typeof o.height === "number" && Number.isFinite(o.height) ? clampPanelHeight(o.height) : PANEL_DEFAULTS.height,
    showDebug: typeof o.showDebug === "boolean" ? o.showDebug : PANEL_DEFAULTS.showDebug,
  };
}

export function writePanelSettings(s: PanelSettings): void {
  storageSet("local", EVENT_LOG_PANEL_KEY, JSON.stringify({ height: s.height, showDebug: s.showDebug }));
}
