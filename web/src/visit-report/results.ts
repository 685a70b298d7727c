// Reading the hospital system's results, free of React, the page, storage and the clock: which
// records are cultures or screening, one row per test with its earlier values, the colour of a
// value against its range, result phrases in one spelling and what a result says of growth.
import { dateKey, daysBetween, fold, hasAny, hasWord, trUpper, wordRegex } from "../lib/turkish";
import type { Culture, Earlier, Extras, LabResult } from "./records";

// ---- reclassification -----------------------------------------------------------------------

const CULTURE_WORDS = ["kültür", "kultur", "culture", "gaitak.", "sterilkap"];
const CULTURE_SITE = wordRegex(["(?:balgam|plevra|idrar|gaita) k"]);

export function isCultureName(s: string): boolean {
  return hasAny(s, CULTURE_WORDS) || CULTURE_SITE.test(fold(s));
}

function isScreeningCulture(c: Culture): boolean {
  return [c.tetkikAdi, c.materyal].some((s) => hasWord(s, ["vre", "cre"]) || fold(s).includes("rektal"));
}

export function cultureScore(c: Culture): number {
  return (c.organizmalar.length > 0 ? 10 : 0) + (c.sonuc.trim() ? 5 : 0) + (c.durum.trim() ? 1 : 0);
}

export interface Reclassified {
  labs: LabResult[];
  cultures: Culture[];
  screening: LabResult[];
}

/**
 * Laboratory results that are cultures move to the cultures; cultures are de-duplicated; screening
 * cultures (VRE, CRE, rectal swabs) move to the screening. A record already present where it would
 * go stays where it was.
 */
export function reclassify(x: Pick<Extras, "labResults" | "cultures" | "screening">): Reclassified {
  const cultures = [...x.cultures];
  const labs: LabResult[] = [];
  for (const r of x.labResults) {
    if (!isCultureName(r.tetkikAdi) && !isCultureName(r.tup)) {
      labs.push(r);
      continue;
    }
    if (cultures.some((c) => c.tetkikAdi === r.tetkikAdi && c.tarih === r.tarih)) {
      labs.push(r);
      continue;
    }
    cultures.push({
      materyal: r.tup,
      tetkikAdi: r.tetkikAdi,
      sonuc: r.sonuc,
      mikroskopi: "",
      tarih: r.tarih,
      kabulTarihi: r.tarih,
      durum: "",
      organizmalar: [],
      panik: [],
    });
  }

  const deduped: Culture[] = [];
  const at = new Map<string, number>();
  for (const c of cultures) {
    const key = JSON.stringify([c.materyal, c.tetkikAdi, c.kabulTarihi || c.tarih]);
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, deduped.length);
      deduped.push(c);
    } else if (cultureScore(c) > cultureScore(deduped[i])) {
      deduped[i] = c;
    }
  }

  const screening = [...x.screening];
  const kept: Culture[] = [];
  for (const c of deduped) {
    if (!isScreeningCulture(c) || screening.some((s) => s.tetkikAdi === c.tetkikAdi && s.tarih === c.tarih)) {
      kept.push(c);
      continue;
    }
    screening.push({
      tup: c.materyal,
      tetkikAdi: c.tetkikAdi,
      sonuc: c.sonuc,
      referansAralik: "",
      tarih: c.tarih,
      kabulTarihi: c.kabulTarihi,
      onceki: [],
    });
  }
  return { labs, cultures: kept, screening };
}

// ---- result grouping and the gap rule -------------------------------------------------------

export const MAX_EARLIER = 10;
export const GAP_DAYS = 10;

export interface ResultRow {
  tup: string;
  name: string;
  sonuc: string;
  range: string;
  tarih: string;
  /** Earlier values, newest first, before the gap rule. */
  earlier: Earlier[];
}

const same = (a: Earlier, b: { sonuc: string; tarih: string }) => a.tarih === b.tarih && a.sonuc === b.sonuc;

/** One row per (tube, test), in order of first appearance. */
export function groupResults(results: readonly LabResult[]): ResultRow[] {
  const groups = new Map<string, LabResult[]>();
  for (const r of results) {
    const key = JSON.stringify([r.tup, r.tetkikAdi]);
    const g = groups.get(key);
    if (g) g.push(r);
    else groups.set(key, [r]);
  }
  const rows: ResultRow[] = [];
  for (const g of groups.values()) {
    if (g.length === 1) {
      const r = g[0];
      const earlier = r.onceki.filter((e) => !same(e, r));
      rows.push(rowOf(r, stableNewestFirst(earlier)));
      continue;
    }
    let newest = g[0];
    for (const r of g) if (dateKey(r.tarih) > dateKey(newest.tarih)) newest = r;
    const pool: Earlier[] = [...newest.onceki];
    for (const r of g) {
      if (r === newest) continue;
      pool.push({ sonuc: r.sonuc, tarih: r.tarih }, ...r.onceki);
    }
    const seen = new Set<number>();
    const earlier: Earlier[] = [];
    for (const e of pool) {
      if (same(e, newest)) continue;
      const k = dateKey(e.tarih);
      if (k === 0 || seen.has(k)) continue;
      seen.add(k);
      earlier.push(e);
    }
    rows.push(rowOf(newest, stableNewestFirst(earlier).slice(0, MAX_EARLIER)));
  }
  return rows;
}

function rowOf(r: LabResult, earlier: Earlier[]): ResultRow {
  return { tup: r.tup, name: r.tetkikAdi, sonuc: r.sonuc, range: r.referansAralik, tarih: r.tarih, earlier };
}

function stableNewestFirst(list: Earlier[]): Earlier[] {
  return list
    .map((e, i) => ({ e, i, k: dateKey(e.tarih) }))
    .sort((a, b) => b.k - a.k || a.i - b.i)
    .map((x) => x.e);
}

/**
 * Walks back from the row's date through its earlier values and cuts at the first pair of
 * neighbouring dates more than ten days apart; a pair with an unreadable date is never cut.
 */
export function applyGapRule(rowDate: string, earlier: readonly Earlier[]): Earlier[] {
  const out: Earlier[] = [];
  let prev = rowDate;
  for (const e of earlier) {
    const gap = daysBetween(e.tarih, prev);
    if (gap !== null && Math.abs(gap) > GAP_DAYS) break;
    out.push(e);
    prev = e.tarih;
  }
  return out;
}

// ---- value colouring ------------------------------------------------------------------------

export type Flag = "high" | "low" | "normal";

const NUM = String.raw`(\d+(?:[.,]\d+)?)`;
const NUMBER_ONLY = /^[+-]?\d+(?:[.,]\d+)?$/;
const UPPER = new RegExp(String.raw`^(?:<=?|≤)\s*${NUM}`);
const LOWER = new RegExp(String.raw`^(?:>=?|≥)\s*${NUM}`);
const BETWEEN = new RegExp(String.raw`^${NUM}\s*[-–—]\s*${NUM}`);

/** A number written with "," or "." as the decimal sign, or null. */
export function readNumber(s: string): number | null {
  const t = s.trim();
  if (!NUMBER_ONLY.test(t)) return null;
  return Number(t.replace(",", "."));
}

const n = (s: string) => Number(s.replace(",", "."));

/** The bounds of a reference range (for the trend axis), any of them null. */
export function rangeBounds(range: string): { low: number | null; high: number | null } {
  const r = range.trim();
  let m = BETWEEN.exec(r);
  if (m) return { low: n(m[1]), high: n(m[2]) };
  if ((m = UPPER.exec(r))) return { low: null, high: n(m[1]) };
  if ((m = LOWER.exec(r))) return { low: n(m[1]), high: null };
  return { low: null, high: null };
}

export function flagValue(value: string, range: string): Flag {
  const v = readNumber(value);
  if (v === null) return "normal";
  const r = range.trim();
  let m = UPPER.exec(r);
  if (m) return v > n(m[1]) ? "high" : "normal";
  if ((m = LOWER.exec(r))) return v < n(m[1]) ? "low" : "normal";
  if ((m = BETWEEN.exec(r))) return v < n(m[1]) ? "low" : v > n(m[2]) ? "high" : "normal";
  return "normal";
}

// ---- result text ----------------------------------------------------------------------------

const PHRASES = [
  "üreme saptanmadı",
  "üreme olmadı",
  "tespit edilmedi",
  "tespit edildi",
  "saptanmamış",
  "saptanmadı",
  "üreme oldu",
  "üreme yok",
  "üremedi",
  "negatif",
  "pozitif",
].sort((a, b) => b.length - a.length);

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const PHRASE_RE = new RegExp(`(?<!\\p{L})(?:${PHRASES.map((p) => escape(fold(p))).join("|")})(?!\\p{L})`, "gu");

/**
 * The hospital system's result phrases in one spelling: a capital first letter and the rest as the
 * phrase is written ("NEGATIF" and "negatif" both read "Negatif"). Matching is on the folded text,
 * so capitals written with a dotless or dotted I are found alike.
 */
export function normaliseResultText(s: string): string {
  const f = fold(s);
  // Folding keeps the length for everything the hospital system writes; when it would not, the
  // positions would not line up, so the text is left as it is.
  if (f.length !== s.length) return s;
  let out = "";
  let last = 0;
  for (const m of f.matchAll(PHRASE_RE)) {
    const phrase = PHRASES.find((p) => fold(p) === m[0])!;
    out += s.slice(last, m.index) + trUpper(phrase[0]) + phrase.slice(1);
    last = m.index + m[0].length;
  }
  return out + s.slice(last);
}

// ---- growth ---------------------------------------------------------------------------------

const sp = (p: string) => fold(p).split(" ").map(escape).join("\\s+");
export const NEGATIVE_RE = new RegExp(
  [
    "üreme yok",
    "üremedi",
    "üreme olmadı",
    "üreme saptanmadı",
    "saptanmadı",
    "saptanmamış",
    "tespit edilmedi",
    "negatif",
    "negative",
  ]
    .map(sp)
    .join("|"),
  "u",
);
const POSITIVE_RE = new RegExp(
  [...["üreme oldu", "üreme", "pozitif", "positive", "tespit edildi"].map(sp), "saptan(?:di|ildi)"].join("|"),
  "u",
);

export type Growth = "positive" | "negative" | "none";

/** Negative phrases first, then positive ones; "none" for anything else. */
export function growthOf(result: string): Growth {
  const f = fold(result);
  if (NEGATIVE_RE.test(f)) return "negative";
  if (POSITIVE_RE.test(f)) return "positive";
  return "none";
}
