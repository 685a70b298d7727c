// The run rows of the home and library pages: which runs are listed, in which order, under which name.
import { describe, expect, it } from "vitest";
import type { RunListItem, RunSummary } from "../types";
import { is_hidden_for_user } from "../lib/modules";
import { merge_run_rows, run_automation_id } from "../reports/runRows";
import { quickStart, runRowName, shortStamp, title_from_id } from "./runs";

const report = (run_id: string, fields: Partial<RunListItem> = {}): RunListItem => ({
  run_id,
  automation_id: "hematoloji-vizit",
  category: "vizit",
  started_at: "2026-03-05T10:00:00Z",
  finished_at: null,
  patient_count: 3,
  readable: true,
  path: "/r/" + run_id,
  ...fields,
});

const artifact = (dir: string, fields: Partial<RunSummary> = {}): RunSummary => ({
  runId: "run-" + dir,
  automationId: "ozel-akis",
  automationName: null,
  startedAt: "2026-03-05T11:00:00Z",
  finishedAt: null,
  progress: null,
  fileCount: 2,
  fileCountTruncated: false,
  dir,
  legacy: false,
  dev: false,
  ...fields,
});

describe("merge_run_rows", () => {
  it.each([
    ["a readable report with no patient", [report("r0", { patient_count: 0 })], [], []],
    ["an unreadable report with no patient", [report("r1", { patient_count: 0, readable: false })], [], ["report:r1"]],
    ["a development run", [], [artifact("d", { dev: true })], []],
    ["a run folder without files", [], [artifact("e", { fileCount: 0 })], []],
    ["one of each kept", [report("r2")], [artifact("f")], ["artifact:f", "report:r2"]],
    // One run that sealed a report and also wrote files is one row: its report.
    ["a run with a report and an output folder", [report("r3")], [artifact("g", { runId: "r3" })], ["report:r3"]],
    [
      "an output folder started by the report's automation at the same instant",
      [report("r5", { started_at: "2026-03-05T13:00:00.000+03:00" })],
      [artifact("i", { automationId: "hematoloji-vizit", startedAt: "2026-03-05T10:00:00Z" })],
      ["report:r5"],
    ],
    [
      "another automation's folder of the same instant",
      [report("r6", { started_at: "2026-03-05T10:00:00Z" })],
      [artifact("j", { startedAt: "2026-03-05T10:00:00Z" })],
      ["report:r6", "artifact:j"],
    ],
    [
      "an output folder whose report lists no patient",
      [report("r4", { patient_count: 0 })],
      [artifact("h", { runId: "r4" })],
      ["artifact:h"],
    ],
  ])("%s", (_, reports, artifacts, keys) => {
    expect(merge_run_rows(reports, artifacts).map((r) => r.key)).toEqual(keys);
  });

  it("sorts by start time newest first, a missing time last, equal times in their order", () => {
    const rows = merge_run_rows(
      [
        report("old", { started_at: "2026-01-01T08:00:00Z" }),
        report("none", { started_at: null }),
        report("same1", { started_at: "2026-02-01T08:00:00Z" }),
      ],
      [
        artifact("same2", { startedAt: "2026-02-01T08:00:00Z" }),
        artifact("new", { startedAt: "2026-03-01T08:00:00Z" }),
      ],
    );
    expect(rows.map((r) => r.key)).toEqual([
      "artifact:new",
      "report:same1",
      "artifact:same2",
      "report:old",
      "report:none",
    ]);
  });
});

describe("run_automation_id and names", () => {
  const installed = [{ id: "hematoloji_vizit", name: "Hematoloji vizit raporu" }];
  it.each([
    [
      "an unreadable report takes the run id after its first part",
      report("20240501_hematoloji_vizit", { readable: false }),
      "hematoloji_vizit",
      "Hematoloji vizit raporu",
    ],
    [
      "a readable report keeps its automation id",
      report("20240501_x", { automation_id: "istanbul-vizit" }),
      "istanbul-vizit",
      "İstanbul Vizit",
    ],
    ["an unreadable run id without a separator names the run", report("bozuk", { readable: false }), "", "bozuk"],
  ])("%s", (_, r, id, name) => {
    const [row] = merge_run_rows([r], []);
    expect(run_automation_id(row!)).toBe(id);
    expect(runRowName(row!, installed)).toBe(name);
  });

  it.each([
    ["hematoloji-vizit", "Hematoloji Vizit"],
    ["istanbul-vizit", "İstanbul Vizit"],
    ["ılık", "Ilık"],
    ["", ""],
  ])("title_from_id(%j)", (id, title) => {
    expect(title_from_id(id)).toBe(title);
  });
});

describe("quick_start", () => {
  const installed = ["a", "b", "c", "d", "e"].map((id) => ({ id, name: id.toUpperCase(), category: "vizit" }));
  const rows = (...ids: string[]) =>
    merge_run_rows(
      ids.map((id, i) => report(`r${i}`, { automation_id: id, started_at: `2026-03-0${9 - i}T08:00:00Z` })),
      [],
    );
  it.each([
    ["no runs: installed order, four", [], [], ["a", "b", "c", "d"]],
    ["runs for B then A come first", ["b", "a", "b"], [], ["b", "a", "c", "d"]],
    ["hidden ids are left out", ["e"], ["e", "a"], ["b", "c", "d"]],
  ])("%s", (_, ran, hidden, ids) => {
    expect(quickStart(installed, rows(...ran), (id) => hidden.includes(id)).map((a) => a.id)).toEqual(ids);
  });

  // Each card leads to the page that lists its automation; a page the workplace hides offers none.
  const mixed = [
    { id: "servis-vizit", name: "Servis", category: "vizit" },
    { id: "ozel-akis", name: "Özel", category: "ozel" },
    { id: "eski-akis", name: "Eski" },
  ];
  const visitTools = ["hematoloji-vizit", "yogun-bakim-vizit"];
  it.each([
    ["nothing hidden", [], ["servis-vizit:automations", "ozel-akis:marketplace", "eski-akis:marketplace"]],
    ["the visit page hidden with both visit tools", visitTools, ["ozel-akis:marketplace", "eski-akis:marketplace"]],
    [
      "one visit tool hidden keeps the visit page",
      visitTools.slice(0, 1),
      ["servis-vizit:automations", "ozel-akis:marketplace", "eski-akis:marketplace"],
    ],
    ["the custom workflows' page hidden", ["marketplace"], ["servis-vizit:automations"]],
  ])("%s", (_, hidden, entries) => {
    const shown = quickStart(mixed, [], (id) => is_hidden_for_user(id, hidden));
    expect(shown.map((a) => `${a.id}:${a.page}`)).toEqual(entries);
  });
});

describe("short_stamp", () => {
  it("writes day.month hour:minute with two digits each, in local time", () => {
    const d = new Date(2026, 2, 5, 4, 7);
    expect(shortStamp(d.toISOString())).toBe("05.03 04:07");
  });
  it.each(["", "dün"])("gives nothing for %j", (text) => {
    expect(shortStamp(text)).toBe("");
  });
});
