import { beforeEach, describe, expect, it } from "vitest";
import type { RunListItem, RunSummary } from "../types";
import {
  formatRunTime,
  formatSize,
  keepSelection,
  mergeRuns,
  readLayout,
  readNotesCollapsed,
  readNotesWidth,
  readSidebarWidth,
  sortPatients,
  unitTabs,
  unitsText,
  unreadableAutomationId,
  verificationFailures,
  viewerTitle,
  type ViewerPatient,
} from "./model";

const report = (run_id: string, started_at: string | null, patient_count: number, readable = true): RunListItem => ({
  run_id,
  automation_id: "vizit-yb",
  category: "vizit",
  started_at,
  finished_at: null,
  patient_count,
  readable,
  path: "",
});
const artifact = (
  dir: string,
  startedAt: string | null,
  fileCount: number,
  over: Partial<RunSummary> = {},
): RunSummary => ({
  runId: dir,
  automationId: "gozlem",
  automationName: null,
  startedAt,
  finishedAt: null,
  progress: null,
  fileCount,
  fileCountTruncated: false,
  dir: "/out/" + dir,
  legacy: false,
  dev: false,
  ...over,
});

describe("merge_runs", () => {
  it("keeps readable reports with patients, unreadable ones, non-empty non-dev outputs; newest first", () => {
    const merged = mergeRuns(
      [
        report("r-zero", "2025-01-05T08:00", 0),
        report("20250131_vizit_yb", "2025-01-31T08:00", 0, false),
        report("r-two", "2025-01-10T08:00", 2),
        report("r-notime", null, 1),
      ],
      [
        artifact("a-empty", "2025-01-20T08:00", 0),
        artifact("a-dev", "2025-01-21T08:00", 3, { dev: true }),
        artifact("a-cancel", "2025-01-15T08:00", 4, { status: "cancelled" }),
      ],
    );
    expect(merged.map((e) => e.key)).toEqual([
      "report:20250131_vizit_yb",
      "artifact:/out/a-cancel",
      "report:r-two",
      "report:r-notime",
    ]);
    expect(merged[0]).toMatchObject({ automationId: "vizit_yb", readable: false });
    expect(merged[1]).toMatchObject({ status: "cancelled", fileCount: 4 });
  });

  it.each([
    ["20250131_vizit_yb", "vizit_yb"],
    ["20250131_a", "a"],
    ["tek", ""],
  ])("unreadable automation id of %s", (runId, id) => {
    expect(unreadableAutomationId(runId)).toBe(id);
  });
});

describe("formats", () => {
  it.each([
    [null, "—"],
    ["", "—"],
    ["nope", "—"],
    ["2025-01-31T08:05:00", "31.01.2025 08:05"],
  ])("time %s", (s, out) => {
    expect(formatRunTime(s)).toBe(out);
  });
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1,0 MB"],
    [1.56 * 1024 * 1024, "1,6 MB"],
    [1536 * 1024 * 1024, "1.536,0 MB"],
  ])("size %s", (n, out) => {
    expect(formatSize(n)).toBe(out);
  });
});

const pt = (id: string, oda: string, yatak: string, unit: string | null = null): ViewerPatient => ({
  id,
  name: id.toUpperCase(),
  visit: {},
  meta: { oda, yatak },
  unit: unit ? { id: unit, name: unit + " Servisi (2. Kat)" } : null,
});

describe("viewer rules", () => {
  it("orders by room then bed with digit runs as numbers", () => {
    const sorted = sortPatients([
      pt("a", "10", "1"),
      pt("b", "2", "B"),
      pt("c", "2", "A"),
      pt("d", "", ""),
      pt("e", "2", "10"),
      pt("f", "2", "9"),
    ]);
    expect(sorted.map((p) => p.id)).toEqual(["d", "f", "e", "c", "b", "a"]);
  });

  it("shows no tabs for one unit, else all first and units by count", () => {
    expect(unitTabs([pt("a", "1", "", "u1"), pt("b", "2", "", "u1")])).toEqual([]);
    expect(
      unitTabs([pt("a", "1", "", "u1"), pt("b", "2", "", "u2"), pt("c", "3", "", "u2"), pt("d", "4", "")]),
    ).toEqual([
      { id: null, label: "Tümü", count: 4 },
      { id: "u2", label: "u2 Servisi", count: 2 },
      { id: "u1", label: "u1 Servisi", count: 1 },
    ]);
  });

  it("falls back to the first of the list when the selection leaves it", () => {
    const list = [pt("a", "1", ""), pt("b", "2", "")];
    expect(keepSelection(list, "b")).toBe("b");
    expect(keepSelection(list, "z")).toBe("a");
    expect(keepSelection([], "a")).toBeNull();
  });

  it.each([
    [{ scope: { unit: "Dahiliye" }, startedAt: "2025-01-31T08:00:00Z" }, "Dahiliye Klinik Rapor — 2025-01-31"],
    [{ startedAt: "2025-01-31" }, "Nuvak Raporu — 2025-01-31"],
    [null, "Nuvak Raporu — "],
  ])("title of %j", (meta, title) => {
    expect(viewerTitle(meta)).toBe(title);
  });

  it.each([
    [[pt("a", "", "", "u1"), pt("b", "", "", "u1")], null, "u1 Servisi"],
    [[pt("a", "", "", "u1"), pt("b", "", "", "u2"), pt("c", "", "", "u3")], null, "u1 Servisi + 2 daha"],
    [[pt("a", "", "")], { scope: { unit: "KVC" } }, "KVC"],
    [[pt("a", "", "")], null, "—"],
  ])("units line %#", (list, meta, line) => {
    expect(unitsText(list, meta)).toBe(line);
  });

  it("writes one line per verification failure", () => {
    expect(
      verificationFailures({
        failed: 2,
        failures: [
          { verdict: "WRONG_VALUE", patientId: "p1", field: "oda", expected: "12", actual: 13, reason: "kaydı" },
          { verdict: "DATA_LOST", patientId: "p2", field: "ad", expected: { a: 1 } },
          { verdict: "HALLUCINATED", patientId: "p3", field: "x", expected: null, actual: "y" },
        ],
      }),
    ).toEqual([
      { verdict: "yanlış", line: 'p1 · oda: beklenen "12", bulunan 13 — kaydı' },
      { verdict: "kayıp", line: 'p2 · ad: beklenen {"a":1}, bulunan null' },
      { verdict: "uyduruk", line: 'p3 · x: beklenen null, bulunan "y"' },
    ]);
  });
});

describe("stored view settings", () => {
  beforeEach(() => localStorage.clear());
  it.each([
    [null, 180, null],
    ["300", 180, null],
    ["200", 200, "200"],
    ["139", 180, null],
    ["240", 240, "240"],
  ])("list width stored %s", (stored, used, kept) => {
    if (stored !== null) localStorage.setItem("nuvak:sidebar-width", stored);
    expect(readSidebarWidth()).toBe(used);
    expect(localStorage.getItem("nuvak:sidebar-width")).toBe(kept);
  });
  it.each([
    [null, 340],
    ["219", 340],
    ["220", 220],
    ["600", 600],
    ["601", 340],
  ])("notes width stored %s", (stored, used) => {
    if (stored !== null) localStorage.setItem("nuvak:notes-drawer-width", stored);
    expect(readNotesWidth()).toBe(used);
  });
  it("keeps the notes collapsed unless 0 is stored and reads the layout", () => {
    expect(readNotesCollapsed()).toBe(true);
    localStorage.setItem("nuvak:notes-drawer-collapsed", "0");
    expect(readNotesCollapsed()).toBe(false);
    expect(readLayout()).toBe("classic");
    localStorage.setItem("nuvak:report-layout", "two-col");
    expect(readLayout()).toBe("two-col");
    localStorage.setItem("nuvak:report-layout", "grid");
    expect(readLayout()).toBe("classic");
  });
});
