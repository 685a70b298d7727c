import { describe, expect, it } from "vitest";
import { day } from "../../test/visitReportFixtures";
import { groupResults } from "./results";
import type { LabResult, Order } from "./records";
import {
  dayText,
  drugBars,
  drugIdentity,
  drugMenu,
  niceStep,
  tickLabel,
  toggleDrug,
  trendArrow,
  trendTests,
  valueAxis,
} from "./trend";

const lab = (tetkikAdi: string, sonuc: string, tarih: string, onceki: [string, string][] = []): LabResult => ({
  tup: "B",
  tetkikAdi,
  sonuc,
  referansAralik: "0-5",
  tarih,
  kabulTarihi: tarih,
  onceki: onceki.map(([s, t]) => ({ sonuc: s, tarih: t })),
});

describe("trend tests and points", () => {
  const rows = groupResults([
    lab("Üre", "40", day(0), [
      ["38", day(-1)],
      ["30", day(-2)],
    ]),
    lab("albümin", "3", day(0)),
    lab("CRP", "7,2", day(0), [
      ["5,1", day(-1)],
      ["3", day(-3)],
      ["1", day(-20)],
      ["x", day(-2)],
    ]),
    lab("Amilaz", "80", day(0)),
    lab("WBC", "5", day(0), [["6", "bozuk"]]),
  ]);
  const tests = trendTests(rows);

  it("orders panel tests first, then the rest by Turkish collation ignoring case", () => {
    expect(tests.map((t) => t.name)).toEqual(["CRP", "WBC", "albümin", "Amilaz", "Üre"]);
  });

  it("charts numeric dated points after the gap rule, oldest first, from three on", () => {
    expect(tests[0].points.map((p) => p.value)).toEqual([3, 5.1, 7.2]);
    expect(tests.map((t) => [t.points.length, t.chartable])).toEqual([
      [3, true],
      [1, false],
      [1, false],
      [1, false],
      [3, true],
    ]);
    expect(trendArrow(tests[0].points)).toEqual({ symbol: "↑", tone: "danger" });
  });

  it.each([
    [[5, 3], "↓", "success"],
    [[3, 3], "→", "muted"],
  ] as const)("arrow from %j", (values, symbol, tone) => {
    const points = values.map((value, i) => ({ value, text: "", tarih: "", ms: i }));
    expect(trendArrow(points)).toEqual({ symbol, tone });
  });
});

describe("value axis", () => {
  it.each([
    // values, range, min, max, first tick, step
    [[1, 7.2], "0-5", -0.864, 8.064, 0, 2],
    [[100, 102], "", 94.676, 107.324, 96, 2],
    [[0.1, 0.2], "<0,5", -0.32, 0.92, -0.2, 0.2],
    [[45, 50], "≥ 60", 43.2, 61.8, 45, 5],
  ])("%j with %j", (values, range, min, max, first, step) => {
    const a = valueAxis(values, range);
    expect(a.min).toBeCloseTo(min, 6);
    expect(a.max).toBeCloseTo(max, 6);
    expect(a.step).toBeCloseTo(step, 9);
    expect(a.ticks[0]).toBeCloseTo(first, 9);
    expect(a.ticks.every((t) => t >= a.min - 1e-9 && t <= a.max + 1e-9)).toBe(true);
  });

  it.each([
    [4.9, 1],
    [11, 2],
    [22, 5],
    [40, 10],
    [0.09, 0.02],
  ])("a span of %d steps by %d", (span, step) => {
    expect(niceStep(span)).toBeCloseTo(step, 12);
  });

  it.each([
    [150, "150"],
    [100, "100"],
    [12.34, "12,3"],
    [1, "1,0"],
    [0.456, "0,46"],
    [0, "0,00"],
  ])("labels %d as %j", (v, label) => {
    expect(tickLabel(v)).toBe(label);
  });
});

describe("drug timeline", () => {
  it.each([
    ["ARMASEFT 1 G FLAKON", "Seftriakson", true],
    ["İESEF 1 G IM/IV", "Seftriakson", true],
    ["iesef 500 mg", "Seftriakson", true],
    ["PRİESEFOL 1 G", "PRİESEFOL 1", false],
    ["merosid 1 g", "Meropenem", true],
    ["Moksifloksasin 400 mg tb", "Moksifloksasin", true],
    ["PAROL 500 MG TABLET [Parasetamol]", "PAROL 500", false],
    ["CLEXANE[4000 IU]", "CLEXANE", false],
  ])("%j is %j (antibiotic: %s)", (name, key, antibiotic) => {
    expect(drugIdentity(name)).toMatchObject({ key, antibiotic });
  });

  it("names a drug alike on every call, and no caller can change what the next one reads", () => {
    const first = drugIdentity("MEROSİD 1 G");
    expect(() => Object.assign(first, { antibiotic: false })).toThrow(TypeError);
    expect(drugIdentity("MEROSİD 1 G")).toEqual({ key: "Meropenem", name: "Meropenem", antibiotic: true });
  });

  const points = [-6, -3, 0].map((o, i) => ({ value: i, text: "", tarih: day(o), ms: Date.parse(day(o) + "Z") }));
  const orders: Order[] = [
    { ilacAdi: "MEROSİD 1 G", doz: "3x1", gun: 9 },
    { ilacAdi: "VANCOTEK 500 MG", doz: "2x1", gun: 3 },
    { ilacAdi: "PAROL 500 MG", doz: "3x1", gun: 2 },
    { ilacAdi: "PAROL 500 MG", doz: "2x1", gun: null },
  ];

  it("shows antibiotics by default and clips a bar started before the chart", () => {
    const bars = drugBars(orders, points, { hidden: [], shown: [] }, day(-30).slice(0, 10));
    expect(bars.map((b) => [b.generic, b.from, b.to])).toEqual([
      ["Meropenem", 0, 1],
      ["Vankomisin", 0.5, 1],
    ]);
  });

  // Points span days −6..0; Meropenem started on day −9, Vankomisin on day −3.
  it.each([
    // A long stay: the clipped bar started long after admission and claims nothing.
    ["admitted 180 days ago", day(-180).slice(0, 10), [false, false]],
    ["admitted on the day Meropenem started", day(-9).slice(0, 10), [false, false]],
    ["admitted the day after Meropenem started", day(-8), [true, false]],
    ["admitted in the chart, after both started", day(-2).slice(0, 10), [true, true]],
    ["admission written the Turkish way", "06.03.2026", [true, false]],
    ["no admission date", "", [false, false]],
    ["an unreadable admission date", "dün", [false, false]],
  ])("before admission: %s", (_, admission, marks) => {
    const bars = drugBars(orders, points, { hidden: [], shown: [] }, admission);
    expect(bars.map((b) => b.beforeAdmission)).toEqual(marks);
  });

  it("shows a drug outside the table only once ticked, and hides a ticked-off antibiotic", () => {
    let prefs = { hidden: [] as string[], shown: [] as string[] };
    prefs = toggleDrug(drugIdentity("PAROL 500 MG"), prefs);
    prefs = toggleDrug(drugIdentity("MEROSİD"), prefs);
    expect(prefs).toEqual({ hidden: ["Meropenem"], shown: ["PAROL 500"] });
    expect(drugBars(orders, points, prefs).map((b) => b.generic)).toEqual(["Vankomisin", "PAROL 500", "PAROL 500"]);
    const menu = drugMenu(orders, prefs);
    expect([menu.shown, menu.total]).toEqual([2, 3]);
    expect(menu.antibiotics.map((d) => [d.name, d.count, d.visible])).toEqual([
      ["Meropenem", 1, false],
      ["Vankomisin", 1, true],
    ]);
    expect(menu.others.map((d) => [d.name, d.count, d.visible])).toEqual([["PAROL 500", 2, true]]);
    expect(toggleDrug(drugIdentity("PAROL 500 MG"), prefs).shown).toEqual([]);
  });

  it.each([
    [5, "5. gün"],
    [0, "yeni başladı"],
    [null, "yeni başladı"],
  ])("day %j reads %j", (d, t) => {
    expect(dayText(d)).toBe(t);
  });
});
