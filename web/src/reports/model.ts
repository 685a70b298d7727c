// The list of past runs (sealed reports and plain output folders) and the viewer's rules, as data.
import { collatorNumeric } from "../lib/turkish";
import { storageGet, storageRemove, storageSet, type StorageKey } from "../lib/storage";
import type { RunListItem, RunSummary } from "../types";
import { isObj, text } from "../visit-report/records";
import type { ReportLayout } from "../visit-report/VisitReport";

export interface ReportEntry {
  kind: "report";
  key: string;
  runId: string;
  automationId: string;
  category: string | null;
  startedAt: string | null;
  patientCount: number;
  readable: boolean;
}

export interface ArtifactEntry {
  kind: "artifact";
  key: string;
  runId: string;
  automationId: string;
  category: string | null;
  startedAt: string | null;
  fileCount: number;
  fileCountTruncated: boolean;
  dir: string;
  status: string | null;
  legacy: boolean;
  dev: boolean;
}

export type RunEntry = ReportEntry | ArtifactEntry;

/** An unreadable report's automation id: the run id without its first "_" piece. */
export function unreadableAutomationId(runId: string): string {
  return runId.split("_").slice(1).join("_");
}

/** An instant in milliseconds, or null for a missing or unreadable time. */
function instant(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

/** Both sources in one list, newest first; development, empty and patient-less runs left out. A
 *  run with both a report and an output folder is one row: its report. The output folder is named
 *  by its start time, not by the run id, so a folder belongs to a report when it carries the
 *  report's run id or was started by the same automation at the same instant. */
export function mergeRuns(reports: readonly RunListItem[], artifacts: readonly RunSummary[]): RunEntry[] {
  const out: RunEntry[] = [];
  const reported = new Set<string>();
  const reportedStarts = new Set<string>();
  for (const r of reports) {
    if (r.readable && !(r.patient_count >= 1)) continue;
    out.push({
      kind: "report",
      key: "report:" + r.run_id,
      runId: r.run_id,
      automationId: r.readable ? r.automation_id : unreadableAutomationId(r.run_id),
      category: r.category ?? null,
      startedAt: r.started_at ?? null,
      patientCount: r.patient_count,
      readable: r.readable,
    });
    reported.add(r.run_id);
    const started = instant(r.started_at);
    if (r.readable && started !== null) reportedStarts.add(`${r.automation_id}@${started}`);
  }
  const sameRun = (a: RunSummary) => {
    if (reported.has(a.runId)) return true;
    const started = instant(a.startedAt);
    return started !== null && reportedStarts.has(`${a.automationId}@${started}`);
  };
  for (const a of artifacts) {
    if (a.dev || !(a.fileCount >= 1) || sameRun(a)) continue;
    out.push({
      kind: "artifact",
      key: "artifact:" + a.dir,
      runId: a.runId,
      automationId: a.automationId,
      category: a.category ?? null,
      startedAt: a.startedAt ?? null,
      fileCount: a.fileCount,
      fileCountTruncated: a.fileCountTruncated,
      dir: a.dir,
      status: a.status ?? null,
      legacy: a.legacy,
      dev: a.dev,
    });
  }
  return out.sort((x, y) => (y.startedAt ?? "").localeCompare(x.startedAt ?? ""));
}

/** "31.01.2025 08:30"; "—" without a readable time. */
export function formatRunTime(s: string | null | undefined): string {
  if (!s) return "—";
  const d = new Date(s);
  if (Number.isNaN(d.getTime())) return "—";
  return d.toLocaleString("tr-TR", {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

const ONE_DECIMAL = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** "512 B", "3 KB", "1,5 MB" (one decimal, with the Turkish decimal comma as elsewhere in the
 *  application). */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${ONE_DECIMAL.format(bytes / (1024 * 1024))} MB`;
}

export const fileCountText = (n: number, truncated: boolean) => `${n}${truncated ? "+" : ""} dosya`;

// ---- the viewer -------------------------------------------------------------------------------

export interface ViewerPatient {
  id: string;
  name: string | null;
  visit: unknown;
  meta: unknown;
  unit: { id: string; name: string } | null;
}

const metaText = (p: ViewerPatient, k: string) => (isObj(p.meta) ? text(p.meta[k]).trim() : "");

/** By room, then bed, digit runs as numbers ("2" before "10"). */
export function sortPatients(list: readonly ViewerPatient[]): ViewerPatient[] {
  return [...list].sort(
    (a, b) =>
      collatorNumeric.compare(metaText(a, "oda"), metaText(b, "oda")) ||
      collatorNumeric.compare(metaText(a, "yatak"), metaText(b, "yatak")),
  );
}

/** A visit's unit {id, name}, or null. */
export function visitUnit(visit: unknown): { id: string; name: string } | null {
  if (!isObj(visit) || !isObj(visit.unit)) return null;
  const id = text(visit.unit.id);
  const name = text(visit.unit.name);
  return id || name ? { id: id || name, name: name || id } : null;
}

/** The patient's name: the index entry's `ad`, else the record's `ad`, else none. */
export function patientName(index: unknown, id: string, meta: unknown): string | null {
  const entry = isObj(index) && isObj(index[id]) ? index[id] : null;
  const fromIndex = entry ? text(entry.ad).trim() : "";
  if (fromIndex) return fromIndex;
  const fromMeta = isObj(meta) ? text(meta.ad).trim() : "";
  return fromMeta || null;
}

export interface UnitTab {
  id: string | null;
  label: string;
  count: number;
}

const shortUnit = (name: string) => name.replace(/\s*\([^()]*\)\s*$/, "");

/** "Tümü" and one tab per unit, most patients first; none for fewer than two units. */
export function unitTabs(list: readonly ViewerPatient[]): UnitTab[] {
  const units: UnitTab[] = [];
  for (const p of list) {
    if (!p.unit) continue;
    const u = units.find((t) => t.id === p.unit!.id);
    if (u) u.count += 1;
    else units.push({ id: p.unit.id, label: shortUnit(p.unit.name), count: 1 });
  }
  if (units.length < 2) return [];
  const sorted = units.map((u, i) => ({ u, i })).sort((a, b) => b.u.count - a.u.count || a.i - b.i);
  return [{ id: null, label: "Tümü", count: list.length }, ...sorted.map((x) => x.u)];
}

/** The selection kept while it is in `list`, else the list's first patient. */
export function keepSelection(list: readonly ViewerPatient[], selected: string | null): string | null {
  if (selected !== null && list.some((p) => p.id === selected)) return selected;
  return list[0]?.id ?? null;
}

/** "oda/yatak", whichever exists, else "" (the row then shows the id). */
export function roomChip(p: ViewerPatient): string {
  return [metaText(p, "oda"), metaText(p, "yatak")].filter(Boolean).join("/");
}

export function viewerTitle(runRecord: unknown): string {
  const meta = isObj(runRecord) ? runRecord : {};
  const scope = isObj(meta.scope) ? meta.scope : {};
  const unit = text(scope.unit).trim();
  return (unit ? `${unit} Klinik Rapor` : "Nuvak Raporu") + " — " + text(meta.startedAt).slice(0, 10);
}

export function unitsText(list: readonly ViewerPatient[], runRecord: unknown): string {
  const names: string[] = [];
  for (const p of list) {
    const n = p.unit ? shortUnit(p.unit.name) : "";
    if (n && !names.includes(n)) names.push(n);
  }
  if (names.length === 1) return names[0]!;
  if (names.length > 1) return `${names[0]} + ${names.length - 1} daha`;
  const scope = isObj(runRecord) && isObj(runRecord.scope) ? runRecord.scope : {};
  return text(scope.unit).trim() || "—";
}

// ---- verification ------------------------------------------------------------------------------

export const VERDICTS: Record<string, string> = {
  EXACT: "tamam",
  CORRECTLY_MISSING: "yok ✓",
  WRONG_VALUE: "yanlış",
  DATA_LOST: "kayıp",
  HALLUCINATED: "uyduruk",
};

export interface VerificationFailure {
  verdict: string;
  line: string;
}

/** One line per failure: "{patientId} · {field}: beklenen {json}, bulunan {json}[ — {reason}]". */
export function verificationFailures(v: unknown): VerificationFailure[] {
  const list = isObj(v) && Array.isArray(v.failures) ? v.failures.filter(isObj) : [];
  return list.map((f) => {
    const actual = "actual" in f ? f.actual : null;
    const reason = text(f.reason);
    return {
      verdict: VERDICTS[text(f.verdict)] ?? text(f.verdict),
      line:
        `${text(f.patientId)} · ${text(f.field)}: beklenen ${JSON.stringify(f.expected ?? null)}, bulunan ${JSON.stringify(actual ?? null)}` +
        (reason ? ` — ${reason}` : ""),
    };
  });
}

// ---- stored view settings ---------------------------------------------------------------------

export const LAYOUT_KEY: StorageKey = "nuvak:report-layout";
export const SIDEBAR_WIDTH_KEY: StorageKey = "nuvak:sidebar-width";
export const SIDEBAR_COLLAPSED_KEY: StorageKey = "nuvak:sidebar-collapsed";
export const NOTES_WIDTH_KEY: StorageKey = "nuvak:notes-drawer-width";
export const NOTES_COLLAPSED_KEY: StorageKey = "nuvak:notes-drawer-collapsed";

export const LAYOUTS: { id: ReportLayout; name: string; description: string }[] = [
  { id: "classic", name: "Klasik", description: "Tek kolon, section'lar alt alta" },
  { id: "two-col", name: "Çift sütun", description: "2 kolon, satır-bazlı çiftler (hizalı)" },
];

export function readLayout(): ReportLayout {
  const v = storageGet("local", LAYOUT_KEY);
  return LAYOUTS.some((l) => l.id === v) ? (v as ReportLayout) : "classic";
}

export const SIDEBAR_RANGE = { min: 140, max: 500 } as const;
export const NOTES_RANGE = { min: 220, max: 600 } as const;

/** The stored list width when it lies in 140–240; anything else is removed and 180 used. */
export function readSidebarWidth(): number {
  const v = Number(storageGet("local", SIDEBAR_WIDTH_KEY));
  if (Number.isFinite(v) && v >= 140 && v <= 240) return v;
  storageRemove("local", SIDEBAR_WIDTH_KEY);
  return 180;
}

/** The stored notes width in 220–600, else 340. */
export function readNotesWidth(): number {
  const v = Number(storageGet("local", NOTES_WIDTH_KEY));
  return storageGet("local", NOTES_WIDTH_KEY) !== null && Number.isFinite(v) && v >= 220 && v <= 600 ? v : 340;
}

export const readSidebarCollapsed = () => storageGet("local", SIDEBAR_COLLAPSED_KEY) === "1";
/** The notes drawer is collapsed unless "0" is stored. */
export const readNotesCollapsed = () => storageGet("local", NOTES_COLLAPSED_KEY) !== "0";
export const storeFlag = (key: StorageKey, on: boolean) => storageSet("local", key, on ? "1" : "0");
export const storeNumber = (key: StorageKey, n: number) => storageSet("local", key, String(Math.round(n)));
export const clamp = (n: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, n));
