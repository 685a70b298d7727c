// The rules of the automations screen that need no screen: list order and visibility, the start
// arguments, which run events a card takes, the cancel check, and the texts built from values.
import { is_hidden_for_user } from "../lib/modules";
import { storageGet, storageSet } from "../lib/storage";
import type { RunSummary } from "../types";
import { CARD_TEXT, LIST_TEXT, RESET_TEXT, RUN_STATUS_TEXT, RUN_STATUS_UNKNOWN } from "./texts";
import { unitById, type Unit } from "./units";

export interface FieldOption {
  value: unknown;
  label: string;
}

/** One setting of an automation (a value of its `configSchema`). */
export interface SettingField {
  type?: string;
  label?: string;
  default?: unknown;
  required?: boolean;
  options?: FieldOption[];
  hint?: string;
  filter?: string;
}

/** One element of the `automation_list` answer, as far as this screen reads it. */
export interface AutomationDescriptor {
  id: string;
  name: string;
  version?: string;
  description?: string;
  guide?: string;
  category?: string;
  configSchema?: Record<string, SettingField>;
  session?: { kind?: string };
}

export type RunState = "idle" | "running" | "completed" | "failed" | "cancelled";
export type RunScope = "vizit" | "other";
export type ConfigValues = Record<string, unknown>;

export const UNIT_FIELD = "birim-select";
export const RESUME_KEY = "__nuvakCardResume";
export const MANUAL_ACCOUNT_ID = "manual-session";
export const AUTOMATIONS_CHANGED = "nuvak:automations-changed";
export const DEBUG_LOGS_KEY = "nuvak:show-debug-logs";
export const DEFAULT_ORDER_KEY = "nuvak:automation-order";
export const CANCEL_TIMEOUT_MS = 15_000;
export const RECENT_RUNS_SHOWN = 5;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The answer of `automation_list` as descriptors; entries without a text id are dropped. */
export function readDescriptors(answer: unknown): AutomationDescriptor[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((a): a is Record<string, unknown> => isObject(a) && typeof a.id === "string" && a.id !== "")
    .map(
      (a) => ({ ...a, name: typeof a.name === "string" && a.name ? a.name : (a.id as string) }) as AutomationDescriptor,
    );
}

// ---- list -----------------------------------------------------------------------------------

/** Stored ids that still exist, in stored order, then the rest in the engine's order. */
export function orderAutomations<T extends { id: string }>(list: readonly T[], stored: readonly string[]): T[] {
  const byId = new Map(list.map((a) => [a.id, a]));
  const out: T[] = [];
  const taken = new Set<string>();
  for (const id of stored) {
    const a = byId.get(id);
    if (a && !taken.has(id)) {
      out.push(a);
      taken.add(id);
    }
  }
  for (const a of list) if (!taken.has(a.id)) out.push(a);
  return out;
}

export function readOrder(key: string): string[] {
  try {
    const v: unknown = JSON.parse(storageGet("local", key as `nuvak:${string}`) ?? "null");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export function writeOrder(key: string, ids: readonly string[]): void {
  storageSet("local", key as `nuvak:${string}`, JSON.stringify(ids));
}

/** The automations shown: those not hidden for the user's workplace. */
export function shownAutomations<T extends { id: string }>(list: readonly T[], hidden: readonly string[]): T[] {
  return list.filter((a) => !is_hidden_for_user(a.id, hidden));
}

/** What the list says when it shows nothing. `listed`: the automations of this list the engine
 *  reported before the workplace rule. */
export function emptyListText(listed: number, lacksUnit: boolean, emptyText: string): string {
  if (listed === 0) return emptyText;
  return lacksUnit ? LIST_TEXT.needsUnit : LIST_TEXT.wrongUnit;
}

/** Ordering is offered only with two or more shown and none hidden. */
export function canOrder(shown: number, hiddenCount: number): boolean {
  return shown >= 2 && hiddenCount === 0;
}

/** Swaps the entry at `index` with its neighbour (`-1` up, `+1` down). */
export function move(ids: readonly string[], index: number, by: -1 | 1): string[] {
  const to = index + by;
  if (index < 0 || to < 0 || to >= ids.length) return [...ids];
  const out = [...ids];
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}

// ---- reports panel hooks ---------------------------------------------------------------------

export interface RunEntryLike {
  automationId: string;
  category?: string | null;
}

const VIZIT_PART = /(^|-)vizit(-|$)/;

/** A run belongs to a visit automation: by its category, else by a known visit automation's id,
 *  else by "vizit" as a whole dash-separated part of its automation id. */
export function isVizitRun(entry: RunEntryLike, vizitIds: readonly string[]): boolean {
  if (entry.category) return entry.category === "vizit";
  if (vizitIds.some((v) => entry.automationId === v || entry.automationId.startsWith(v + "-"))) return true;
  return VIZIT_PART.test(entry.automationId);
}

export function runFilter(scope: RunScope | undefined, vizitIds: readonly string[]): (e: RunEntryLike) => boolean {
  if (scope === "vizit") return (e) => isVizitRun(e, vizitIds);
  if (scope === "other") return (e) => !isVizitRun(e, vizitIds);
  return () => true;
}

// ---- per-automation storage ------------------------------------------------------------------

export interface DisplayOverride {
  name?: string;
  color?: string;
}

const configKey = (id: string) => `nuvak:config:${id}` as const;
const displayKey = (id: string) => `nuvak:display:${id}` as const;

/** The stored values, or the fields' defaults when nothing is stored (a stored `{}` is kept). */
export function readConfig(id: string, schema: Record<string, SettingField> | undefined): ConfigValues {
  const text = storageGet("local", configKey(id));
  if (text !== null) {
    try {
      const v: unknown = JSON.parse(text);
      if (isObject(v)) return v;
    } catch {
      /* unreadable: defaults below */
    }
  }
  const out: ConfigValues = {};
  for (const [k, f] of Object.entries(schema ?? {})) if (isObject(f) && "default" in f) out[k] = f.default;
  return out;
}

export function writeConfig(id: string, values: ConfigValues): void {
  storageSet("local", configKey(id), JSON.stringify(values));
}

export function readDisplay(id: string): DisplayOverride {
  try {
    const v: unknown = JSON.parse(storageGet("local", displayKey(id)) ?? "null");
    if (!isObject(v)) return {};
    const out: DisplayOverride = {};
    if (typeof v.name === "string" && v.name) out.name = v.name;
    if (typeof v.color === "string" && v.color) out.color = v.color;
    return out;
  } catch {
    return {};
  }
}

export function writeDisplay(id: string, d: DisplayOverride): void {
  storageSet("local", displayKey(id), JSON.stringify(d));
}

/** A display name equal to the automation's own name, or empty, removes the override. */
export function withDisplayName(d: DisplayOverride, typed: string, ownName: string): DisplayOverride {
  const name = typed.trim();
  const out: DisplayOverride = { ...d };
  if (!name || name === ownName) delete out.name;
  else out.name = name;
  return out;
}

/** The name shown for an automation id: the stored display name, else the automation's name,
 *  else the id. */
export function displayName(id: string, automations: readonly { id: string; name: string }[]): string {
  return readDisplay(id).name ?? automations.find((a) => a.id === id)?.name ?? id;
}

export function readDebugLogs(): boolean {
  return storageGet("local", DEBUG_LOGS_KEY) === "1";
}

export function writeDebugLogs(on: boolean): void {
  storageSet("local", DEBUG_LOGS_KEY, on ? "1" : "0");
}

// ---- units --------------------------------------------------------------------------------------

/** A stored unit choice as ids: "12,34" or [12, "34"] → [12, 34]; anything else → []. */
export function parseUnitValue(v: unknown): number[] {
  const parts = typeof v === "string" ? v.split(",") : Array.isArray(v) ? v : null;
  if (!parts) return [];
  const out: number[] = [];
  for (const p of parts) {
    if (typeof p === "string" && p.trim() === "") continue;
    const n = typeof p === "number" ? p : typeof p === "string" ? Number(p.trim()) : NaN;
    if (Number.isFinite(n)) out.push(n);
  }
  return out;
}

/** A unit's name without its trailing bracketed part. */
export function shortUnitName(name: string): string {
  return name.replace(/\s*\([^()]*\)\s*$/, "");
}

export function unitName(id: number): string {
  return unitById(id)?.adi ?? String(id);
}

/** The first two chosen units (short names), then "+n daha"; null when nothing is chosen. */
export function unitSummary(ids: readonly number[]): string | null {
  if (ids.length === 0) return null;
  const names = ids.slice(0, 2).map((id) => shortUnitName(unitName(id)));
  const rest = ids.length - 2;
  return names.join(", ") + (rest > 0 ? ` +${rest}${CARD_TEXT.more}` : "");
}

export const CHIP_MAX = 30;

export function chipText(name: string): string {
  return Array.from(name).length > CHIP_MAX ? Array.from(name).slice(0, CHIP_MAX).join("") + "..." : name;
}

/** Units offered: those whose name contains the field filter (any case) plus the chosen ones. */
export function offeredUnits(units: readonly Unit[], filter: string | undefined, chosen: readonly number[]): Unit[] {
  const f = filter?.trim().toLocaleLowerCase("tr");
  if (!f) return [...units];
  return units.filter((u) => chosen.includes(u.id) || u.adi.toLocaleLowerCase("tr").includes(f));
}

/** Search by name (any case) or by id (as a substring). */
export function searchUnits(units: readonly Unit[], query: string): Unit[] {
  const q = query.trim();
  if (!q) return [...units];
  const lower = q.toLocaleLowerCase("tr");
  return units.filter((u) => u.adi.toLocaleLowerCase("tr").includes(lower) || String(u.id).includes(q));
}

export function unitFieldKeys(schema: Record<string, SettingField> | undefined): string[] {
  return Object.entries(schema ?? {})
    .filter(([, f]) => isObject(f) && f.type === UNIT_FIELD)
    .map(([k]) => k);
}

/** Some unit field of the schema has no unit chosen. */
export function lacksUnit(schema: Record<string, SettingField> | undefined, values: ConfigValues): boolean {
  return unitFieldKeys(schema).some((k) => parseUnitValue(values[k]).length === 0);
}

/** The chosen units of the first unit field, for the card header; null without a unit field. */
export function headerUnits(schema: Record<string, SettingField> | undefined, values: ConfigValues): number[] | null {
  const keys = unitFieldKeys(schema);
  if (keys.length === 0) return null;
  return keys.flatMap((k) => parseUnitValue(values[k]));
}

// ---- settings values -----------------------------------------------------------------------

/** The value of a setting as the expanded card lists it. */
export function settingValueText(field: SettingField, value: unknown): string {
  if (field.type === UNIT_FIELD) {
    const ids = parseUnitValue(value);
    return ids.length === 0 ? CARD_TEXT.all : ids.map(unitName).join(", ");
  }
  if (field.type === "number" && (value === undefined || value === null || value === 0 || value === "")) {
    return CARD_TEXT.noLimit;
  }
  if (Array.isArray(value)) {
    if (value.length === 0) return CARD_TEXT.all;
    return value.map((v) => optionLabel(field, v)).join(", ");
  }
  if (value === undefined || value === null || value === "") return CARD_TEXT.none;
  if (typeof value === "boolean") return value ? CARD_TEXT.yes : CARD_TEXT.no;
  if (field.type === "select") return optionLabel(field, value);
  return String(value);
}

function optionLabel(field: SettingField, value: unknown): string {
  const o = field.options?.find((x) => x.value === value);
  return o ? o.label : String(value);
}

/** A number limit typed by the user: a whole number of at least 1, else 1 (on leaving). */
export function limitOnBlur(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isInteger(n) && n >= 1 ? n : 1;
}

// ---- starting a run ----------------------------------------------------------------------------

export function needsHbys(a: Pick<AutomationDescriptor, "id" | "session">): boolean {
  if (a.id === "vizit-mock") return false;
  return (a.session?.kind ?? "hbys-web") === "hbys-web";
}

export interface StartArgs {
  source: "prod";
  automationId: string;
  accountId: string;
  storageUserId: string | null;
  config: ConfigValues | null;
}

export type StartPlan =
  { kind: "no-unit"; text: string } | { kind: "no-hbys"; text: string } | { kind: "run"; args: StartArgs };

export function planStart(input: {
  automation: AutomationDescriptor;
  values: ConfigValues;
  resume: boolean;
  hbysConnected: boolean;
  currentAccountId: string | null;
  storageUserId: string | null;
}): StartPlan {
  const { automation, values, resume } = input;
  if (lacksUnit(automation.configSchema, values)) return { kind: "no-unit", text: CARD_TEXT.noUnitHint };
  if (needsHbys(automation) && !input.hbysConnected) return { kind: "no-hbys", text: CARD_TEXT.noHbys };
  const config = resume ? { ...values, [RESUME_KEY]: true } : Object.keys(values).length > 0 ? values : null;
  return {
    kind: "run",
    args: {
      source: "prod",
      automationId: automation.id,
      accountId: input.currentAccountId ?? MANUAL_ACCOUNT_ID,
      storageUserId: input.storageUserId,
      config,
    },
  };
}

// ---- run events ------------------------------------------------------------------------------

export interface RunRef {
  automationId: string;
  runId: string | null;
}

/** An event that names another automation is never this card's. */
function otherAutomation(p: Record<string, unknown>, ref: RunRef): boolean {
  return typeof p.automationId === "string" && p.automationId !== ref.automationId;
}

export function acceptsProgress(p: unknown, ref: RunRef): boolean {
  if (!isObject(p) || otherAutomation(p, ref)) return false;
  return ref.runId === null || p.runId === ref.runId;
}

export function acceptsLog(p: unknown, ref: RunRef): boolean {
  return isObject(p) && !otherAutomation(p, ref);
}

export function acceptsLifecycle(p: unknown, ref: RunRef): boolean {
  if (!isObject(p) || p.automationId !== ref.automationId) return false;
  return ref.runId === null || p.runId === ref.runId;
}

export interface ObservationOutput {
  sendDir: string;
  dir: string;
  files: unknown[];
  findings: unknown[];
  screens: unknown[];
  interruptions: unknown[];
  unreadable: Record<string, unknown>;
  [key: string]: unknown;
}

export function acceptObservation(o: unknown): ObservationOutput | null {
  if (!isObject(o)) return null;
  const ok =
    typeof o.sendDir === "string" &&
    typeof o.dir === "string" &&
    Array.isArray(o.files) &&
    Array.isArray(o.findings) &&
    Array.isArray(o.screens) &&
    Array.isArray(o.interruptions) &&
    isObject(o.unreadable);
  return ok ? (o as ObservationOutput) : null;
}

export type RunEnd =
  | {
      state: "completed";
      reportId: string | null;
      files: { dir: string; fileCount: number } | null;
      observation: ObservationOutput | null;
    }
  | { state: "failed"; error: string; observation: ObservationOutput | null }
  | { state: "cancelled"; observation: ObservationOutput | null };

/** The end a lifecycle payload reports; null for the phases that end nothing. */
/** The bridge's texts for an engine that is not there (never started, ended, or ended while it
 *  had the request): the engine is started again, so the doctor is told to wait and try again. */
const ENGINE_GONE = new Set(["Sidecar not running", "Response channel closed"]);

/** The engine's refusal of a run while another one is under way, a refusal a doctor meets. */
const RUN_IN_PROGRESS = "Sidecar returned error: [RUN_IN_PROGRESS] ";

/** What a card shows for a rejected start. */
export function startFailureText(text: string): string {
  if (ENGINE_GONE.has(text)) return CARD_TEXT.engineGone;
  return text.startsWith(RUN_IN_PROGRESS) ? CARD_TEXT.runInProgress : text;
}

export function lifecycleEnd(p: Record<string, unknown>): RunEnd | null {
  const rr = isObject(p.runResult) ? p.runResult : {};
  const data = isObject(rr.data) ? rr.data : {};
  const observation = acceptObservation(data.observationOutput);
  switch (p.phase) {
    case "completed": {
      const count = typeof data.artifactFileCount === "number" ? data.artifactFileCount : 0;
      const dir = typeof data.artifactDir === "string" && data.artifactDir ? data.artifactDir : null;
      return {
        state: "completed",
        reportId: typeof data.storageRunId === "string" && data.storageRunId ? data.storageRunId : null,
        files: dir ? { dir, fileCount: count } : null,
        observation,
      };
    }
    case "failed": {
      const err = isObject(p.error) ? p.error : {};
      const message = typeof err.message === "string" && err.message ? err.message : CARD_TEXT.unknownError;
      return { state: "failed", error: message, observation };
    }
    case "cancelled":
      return { state: "cancelled", observation };
    default:
      return null;
  }
}

export interface LogEntry {
  level: string;
  message: string;
  channel: string;
  timestamp: string | null;
}

/** A run's lines as of one moment: the first `length` of `all`. Lines are only ever added at the
 *  end of `all`, so a later moment of the same run starts with this one's lines; another run
 *  has another `all`. */
export interface LogSnapshot {
  all: readonly LogEntry[];
  length: number;
}

export function readLog(p: Record<string, unknown>): LogEntry {
  return {
    level: typeof p.level === "string" ? p.level : "info",
    message: typeof p.message === "string" ? p.message : String(p.message ?? ""),
    channel: typeof p.channel === "string" ? p.channel : "user",
    timestamp: typeof p.timestamp === "string" ? p.timestamp : null,
  };
}

/** Only the user's lines unless developer lines are asked for. */
export function isVisibleLog(l: LogEntry, debug: boolean): boolean {
  return debug || l.channel === "user";
}

// ---- the engine's current run -------------------------------------------------------------

export interface CurrentRun {
  state?: string;
  automationId?: string;
  runId?: string;
}

export function currentOf(status: unknown): CurrentRun | null {
  if (!isObject(status) || !isObject(status.current)) return null;
  return status.current as CurrentRun;
}

/** The engine is running a run of this automation. */
export function engineRuns(current: CurrentRun | null, automationId: string): boolean {
  return current?.state === "running" && current.automationId === automationId;
}

/** Cancel only the run the engine is running, and only when it is this card's: `automation_cancel`
 *  names no run, so anything else would stop another card's run. */
export function mayCancel(current: CurrentRun | null, ref: RunRef): boolean {
  if (!engineRuns(current, ref.automationId)) return false;
  if (ref.runId !== null && typeof current!.runId === "string" && current!.runId !== ref.runId) return false;
  return true;
}

// ---- resume ------------------------------------------------------------------------------------

export interface Checkpoint {
  key: string;
  updatedAt: string | null;
}

export interface ResumeState {
  hasCheckpoint: boolean;
  updatedAt: string | null;
  checkpoints: Checkpoint[];
}

export function readResume(v: unknown): ResumeState | null {
  if (!isObject(v)) return null;
  const checkpoints = Array.isArray(v.checkpoints)
    ? v.checkpoints
        .filter((c): c is Record<string, unknown> => isObject(c) && typeof c.key === "string")
        .map((c) => ({ key: c.key as string, updatedAt: typeof c.updatedAt === "string" ? c.updatedAt : null }))
    : [];
  return {
    hasCheckpoint: v.hasCheckpoint === true,
    updatedAt: typeof v.updatedAt === "string" ? v.updatedAt : null,
    checkpoints,
  };
}

export function isResumable(
  resume: ResumeState | null,
  state: RunState,
  current: CurrentRun | null,
  automationId: string,
): boolean {
  return !!resume?.hasCheckpoint && state !== "running" && !engineRuns(current, automationId);
}

const SHORT = new Intl.DateTimeFormat("tr-TR", { dateStyle: "short", timeStyle: "short" });

/** Short Turkish date and time; null for a missing or unreadable time. */
export function shortDateTime(iso: string | null | undefined): string | null {
  if (!iso) return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : SHORT.format(new Date(t));
}

export function resumeBanner(resume: ResumeState): string {
  const when = shortDateTime(resume.updatedAt);
  return CARD_TEXT.resumeBanner + (when ? `${CARD_TEXT.resumeLastSaved}${when})` : "") + CARD_TEXT.resumeTail;
}

/** "checkpoint" → "Ana koşu"; "checkpoint-prova" → "Prova"; "checkpoint-x" / "x" → "Kayıt: x". */
export function checkpointLabel(key: string): string {
  if (key === "checkpoint") return RESET_TEXT.mainRun;
  const rest = key.startsWith("checkpoint-") ? key.slice("checkpoint-".length) : key;
  return rest === "prova" ? RESET_TEXT.trial : RESET_TEXT.recordPrefix + rest;
}

// ---- recent runs -------------------------------------------------------------------------------

/** Whole seconds as "1 sa 2 dk", "1 dk 1 sn", "59 sn". */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s >= 3600) {
    const m = Math.floor((s % 3600) / 60);
    return `${Math.floor(s / 3600)} sa` + (m ? ` ${m} dk` : "");
  }
  if (s >= 60) {
    const r = s % 60;
    return `${Math.floor(s / 60)} dk` + (r ? ` ${r} sn` : "");
  }
  return `${s} sn`;
}

export interface RecentRunRow {
  key: string;
  dir: string;
  started: string;
  status: string;
  duration: string | null;
  progress: number | null;
  files: string;
}

export function recentRuns(runs: readonly RunSummary[], automationId: string): RecentRunRow[] {
  const mine = runs.filter((r) => r.automationId === automationId);
  mine.sort((a, b) => (b.startedAt ?? "").localeCompare(a.startedAt ?? ""));
  return mine.slice(0, RECENT_RUNS_SHOWN).map((r) => {
    const start = r.startedAt ? Date.parse(r.startedAt) : NaN;
    const end = r.finishedAt ? Date.parse(r.finishedAt) : NaN;
    return {
      key: r.dir,
      dir: r.dir,
      started: shortDateTime(r.startedAt) ?? CARD_TEXT.noDate,
      status: (r.status && RUN_STATUS_TEXT[r.status]) || RUN_STATUS_UNKNOWN,
      duration: Number.isNaN(start) || Number.isNaN(end) ? null : durationText((end - start) / 1000),
      progress: typeof r.progress === "number" ? r.progress : null,
      files: `${r.fileCount}${r.fileCountTruncated ? "+" : ""}${CARD_TEXT.files}`,
    };
  });
}

/** A file of the observation's send folder, joined with the separator its `dir` uses. */
export function observationFilePath(o: Pick<ObservationOutput, "sendDir" | "dir">, file: string): string {
  const sep = o.dir.includes("\\") && !o.dir.includes("/") ? "\\" : "/";
  return o.sendDir.endsWith(sep) ? o.sendDir + file : o.sendDir + sep + file;
}
