// The laboratory trend and the drug timeline beneath it, as data: which tests can be charted, the
// points, the value axis with its ticks, and the bars of the orders.
import { collatorBase, dateMs, fold, hasWord } from "../lib/turkish";
import { ANTIBIOTICS } from "./antibiotics";
import { PANEL, panelTest } from "./lab";
import { applyGapRule, rangeBounds, readNumber, type ResultRow } from "./results";
import type { Order } from "./records";

export const MIN_POINTS = 3;

export interface TrendPoint {
  value: number;
  text: string;
  tarih: string;
  ms: number;
}

export interface TrendTest {
  key: string;
  name: string;
  range: string;
  latest: string;
  points: TrendPoint[];
  chartable: boolean;
}

/** Tests in panel order, then the others by Turkish collation ignoring case and accents. */
export function trendTests(rows: readonly ResultRow[]): TrendTest[] {
  const rank = (r: ResultRow) => {
    const t = panelTest(r.name);
    return t === null ? PANEL.length : PANEL.indexOf(t as (typeof PANEL)[number]);
  };
  const ordered = rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => rank(a.r) - rank(b.r) || collatorBase.compare(a.r.name, b.r.name) || a.i - b.i)
    .map((x) => x.r);
  return ordered.map((r) => {
    const points: TrendPoint[] = [];
    for (const e of [{ sonuc: r.sonuc, tarih: r.tarih }, ...applyGapRule(r.tarih, r.earlier)]) {
      const value = readNumber(e.sonuc);
      const ms = dateMs(e.tarih);
      if (value !== null && ms !== null) points.push({ value, text: e.sonuc.trim(), tarih: e.tarih, ms });
    }
    points.sort((a, b) => a.ms - b.ms);
    return {
      key: JSON.stringify([r.tup, r.name]),
      name: r.name,
      range: r.range,
      latest: r.sonuc,
      points,
      chartable: points.length >= MIN_POINTS,
    };
  });
}

export type Arrow = { symbol: "↑" | "↓" | "→"; tone: "danger" | "success" | "muted" };

export function trendArrow(points: readonly TrendPoint[]): Arrow | null {
  if (points.length < 2) return null;
  const a = points[points.length - 2].value;
  const b = points[points.length - 1].value;
  if (b > a) return { symbol: "↑", tone: "danger" };
  if (b < a) return { symbol: "↓", tone: "success" };
  return { symbol: "→", tone: "muted" };
}

export interface Axis {
  min: number;
  max: number;
  ticks: number[];
  step: number;
}

/** The step of about five intervals over `span`: 1, 2, 5 or 10 times a power of ten. */
export function niceStep(span: number): number {
  const raw = span / 5;
  const mag = 10 ** Math.floor(Math.log10(raw));
  const norm = raw / mag;
  const f = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
  return f * mag;
}

/** The value axis: the values and the range bounds with 12 % room, the span at least
 *  max(10 % of the top, 1). */
export function valueAxis(values: readonly number[], range: string): Axis {
  const b = rangeBounds(range);
  const all = [...values, ...[b.low, b.high].filter((x): x is number => x !== null)];
  let lo = Math.min(...all);
  let hi = Math.max(...all);
  const minSpan = Math.max(Math.abs(hi) * 0.1, 1);
  if (hi - lo < minSpan) {
    const mid = (hi + lo) / 2;
    lo = mid - minSpan / 2;
    hi = mid + minSpan / 2;
  }
  const pad = (hi - lo) * 0.12;
  const min = lo - pad;
  const max = hi + pad;
  const step = niceStep(max - min);
  const ticks: number[] = [];
  for (let t = Math.ceil(min / step) * step; t <= max + step * 1e-9; t += step) {
    ticks.push(Number(t.toPrecision(12)));
  }
  return { min, max, ticks, step };
}

const FORMATS = [0, 1, 2].map(
  (d) => new Intl.NumberFormat("tr-TR", { minimumFractionDigits: d, maximumFractionDigits: d }),
);

/** No decimals from 100 up, one from 1 up, else two. */
export function tickLabel(v: number): string {
  const a = Math.abs(v);
  return FORMATS[a >= 100 ? 0 : a >= 1 ? 1 : 2].format(v);
}

// ---- drug timeline ----------------------------------------------------------------------------

export interface DrugIdentity {
  key: string;
  name: string;
  antibiotic: boolean;
}

// Each order is named twice per render (menu and bars) against every row of the antibiotic table,
// and a stay repeats the same few drugs, so each drug text is named once.
const KEEP = 1024;
const named = new Map<string, Readonly<DrugIdentity>>();

/** The generic name from the antibiotic table, else the first two words before any "[". */
export function drugIdentity(ilacAdi: string): Readonly<DrugIdentity> {
  let id = named.get(ilacAdi);
  if (!id) {
    if (named.size >= KEEP) named.clear();
    id = Object.freeze(identify(ilacAdi));
    named.set(ilacAdi, id);
  }
  return id;
}

function identify(ilacAdi: string): DrugIdentity {
  const f = fold(ilacAdi);
  for (const row of ANTIBIOTICS) {
    if (row.brands.some((b) => f.includes(fold(b))) || (row.wholeWords && hasWord(ilacAdi, row.wholeWords.map(fold)))) {
      return { key: row.generic, name: row.generic, antibiotic: true };
    }
  }
  const name = ilacAdi.split("[")[0].trim().split(/\s+/).slice(0, 2).join(" ") || ilacAdi.trim() || "—";
  return { key: name, name, antibiotic: false };
}

export interface GanttPrefs {
  hidden: string[];
  shown: string[];
}

export function drugVisible(d: DrugIdentity, prefs: GanttPrefs): boolean {
  return d.antibiotic ? !prefs.hidden.includes(d.key) : prefs.shown.includes(d.key);
}

/** Toggling a default-on drug moves it in or out of `hidden`; a default-off one in or out of `shown`. */
export function toggleDrug(d: DrugIdentity, prefs: GanttPrefs): GanttPrefs {
  const flip = (list: string[]) => (list.includes(d.key) ? list.filter((k) => k !== d.key) : [...list, d.key]);
  return d.antibiotic ? { ...prefs, hidden: flip(prefs.hidden) } : { ...prefs, shown: flip(prefs.shown) };
}

export interface DrugMenuEntry extends DrugIdentity {
  count: number;
  visible: boolean;
}

export interface DrugMenu {
  antibiotics: DrugMenuEntry[];
  others: DrugMenuEntry[];
  shown: number;
  total: number;
}

export function drugMenu(orders: readonly Order[], prefs: GanttPrefs): DrugMenu {
  const by = new Map<string, DrugMenuEntry>();
  for (const o of orders) {
    const id = drugIdentity(o.ilacAdi);
    const cur = by.get(id.key);
    if (cur) cur.count += 1;
    else by.set(id.key, { ...id, count: 1, visible: drugVisible(id, prefs) });
  }
  const all = [...by.values()].sort((a, b) => collatorBase.compare(a.name, b.name));
  return {
    antibiotics: all.filter((d) => d.antibiotic),
    others: all.filter((d) => !d.antibiotic),
    shown: all.filter((d) => d.visible).length,
    total: all.length,
  };
}

export interface DrugBar {
  generic: string;
  drug: string;
  dose: string;
  day: number | null;
  /** Start and end as fractions of the chart's width. */
  from: number;
  to: number;
  beforeAdmission: boolean;
}

const DAY_MS = 86_400_000;

/**
 * One bar per visible order: it ends at the last point and starts `gun` days earlier, clipped at
 * the first point. Bars wholly outside are dropped. A bar is marked as started before admission
 * only when its start day is before the admission day (`admission`, the record's `yatis`): the
 * chart spans only the tested days, so a clipped bar says nothing about the admission.
 */
export function drugBars(
  orders: readonly Order[],
  points: readonly TrendPoint[],
  prefs: GanttPrefs,
  admission: string | null = null,
): DrugBar[] {
  if (points.length === 0) return [];
  const first = points[0].ms;
  const last = points[points.length - 1].ms;
  const width = Math.max(last - first, 1);
  const admitted = dateMs(admission);
  const bars: DrugBar[] = [];
  for (const o of orders) {
    const id = drugIdentity(o.ilacAdi);
    if (!drugVisible(id, prefs)) continue;
    const days = o.gun ?? 0;
    const start = last - days * DAY_MS;
    const end = last;
    if (start > last || end < first) continue;
    const clipped = start < first;
    bars.push({
      generic: id.name,
      drug: o.ilacAdi,
      dose: o.doz,
      day: o.gun,
      from: ((clipped ? first : start) - first) / width,
      to: (end - first) / width,
      beforeAdmission: admitted !== null && Math.floor(start / DAY_MS) < Math.floor(admitted / DAY_MS),
    });
  }
  return bars;
}

/** "{gun}. gün", or "yeni başladı" without a day. */
export function dayText(day: number | null): string {
  return day !== null && day > 0 ? `${day}. gün` : "yeni başladı";
}
