// The visit report as data: everything the sections show is decided here, free of React, the page,
// storage and the clock, so each rule can be checked on its own.
import {
  collator_base,
  dateKey,
  dayKey,
  daysBetween,
  fold,
  formatDateFull,
  hasAny,
  hasWord,
  sexText,
  trUpper,
  wordRegex,
} from "../lib/turkish";
import type { Culture, Earlier, Extras, HealthPart, LabResult, PatientMeta, Radiology } from "./records";

// ---- header ---------------------------------------------------------------------------------

export interface HeaderModel {
  name: string;
  room: string;
  ageSex: string;
  unit: string;
  admission: string;
}

export function headerModel(meta: PatientMeta, patientName: string | null | undefined): HeaderModel {
  const name = meta.ad.trim() || (patientName ?? "").trim() || "—";
  const room = [meta.oda.trim(), meta.yatak.trim()].filter(Boolean).join("/");
  const ageSex = [meta.yas.trim(), sexText(meta.cinsiyet)].filter(Boolean).join(" / ");
  return {
    name,
    room,
    ageSex,
    unit: meta.servis.trim(),
    admission: meta.yatis.trim() ? formatDateFull(meta.yatis) : "",
  };
}

// ---- fetch health ---------------------------------------------------------------------------

export const PART_NAMES: Record<HealthPart, string> = {
  detay: "Klinik izlem + tanılar",
  warnings: "Uyarılar",
  allergies: "Alerjiler",
  labs: "Lab sonuçları",
  orders: "Order/Tedavi",
  consultations: "Konsültasyon",
  radiology: "Görüntüleme",
};

export interface NoticeModel {
  failed: string[];
  skipped: string[];
  /** Warnings or allergies are missing: a decision could miss a contraindication. */
  danger: boolean;
}

export function noticeModel(health: Extras["fetchHealth"]): NoticeModel | null {
  const parts = Object.keys(PART_NAMES) as HealthPart[];
  const failed = parts.filter((p) => health[p] === "failed");
  const skipped = parts.filter((p) => health[p] === "skipped");
  if (failed.length === 0 && skipped.length === 0) return null;
  const missing = [...failed, ...skipped];
  return {
    failed: failed.map((p) => PART_NAMES[p]),
    skipped: skipped.map((p) => PART_NAMES[p]),
    danger: missing.includes("warnings") || missing.includes("allergies"),
  };
}

/** Some warning mentions an allergy ("alerj" in any case). */
export function warningsMentionAllergy(warnings: readonly string[]): boolean {
  return warnings.some((w) => fold(w).includes("alerj"));
}

// ---- panel ----------------------------------------------------------------------------------

export const PANEL = [
  "CRP",
  "WBC",
  "NEU#",
  "LYM#",
  "PLT",
  "Procalcitonin",
  "Kreatinin",
  "e-GFR",
  "ALT",
  "LDH",
] as const;

/** The panel test a result name belongs to, or null. */
export function panelTest(name: string): string | null {
  const n = fold(name.trim());
  for (const t of PANEL) {
    const f = fold(t);
    if (n === f || n.startsWith(f + ",") || n.startsWith(f + " ")) return t;
  }
  return null;
}

// ---- reclassification -----------------------------------------------------------------------

const CULTURE_WORDS = ["kültür", "kultur", "culture", "gaitak.", "sterilkap"];
const CULTURE_SITE = wordRegex(["(?:balgam|plevra|idrar|gaita) k"]);

export function isCultureName(s: string): boolean {
  return hasAny(s, CULTURE_WORDS) || CULTURE_SITE.test(fold(s));
}

function is_screening_culture(c: Culture): boolean {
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
    if (!is_screening_culture(c) || screening.some((s) => s.tetkikAdi === c.tetkikAdi && s.tarih === c.tarih)) {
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
      rows.push(row_of(r, stable_newest_first(earlier)));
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
    rows.push(row_of(newest, stable_newest_first(earlier).slice(0, MAX_EARLIER)));
  }
  return rows;
}

function row_of(r: LabResult, earlier: Earlier[]): ResultRow {
  return { tup: r.tup, name: r.tetkikAdi, sonuc: r.sonuc, range: r.referansAralik, tarih: r.tarih, earlier };
}

function stable_newest_first(list: Earlier[]): Earlier[] {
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
const NEGATIVE_RE = new RegExp(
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

export type Susceptibility = "danger" | "warning" | "success" | "muted";

export function susceptibilityTone(s: string): Susceptibility {
  const f = fold(s);
  if (f.includes("diren")) return "danger";
  if (f.includes("orta")) return "warning";
  if (f.includes("duyar")) return "success";
  return "muted";
}

// ---- cultures -------------------------------------------------------------------------------

export type CultureCategory =
  | "kan-kulturu"
  | "kan-kateter"
  | "balgam"
  | "idrar"
  | "gaita"
  | "doku"
  | "kateter-ucu"
  | "mantar"
  | "viral-panel"
  | "diger";

export const CATEGORY_LABELS: Record<CultureCategory, string> = {
  "kan-kulturu": "Kan kültürü",
  "kan-kateter": "Kan kateter kültürü",
  balgam: "Balgam kültürü",
  idrar: "İdrar kültürü",
  gaita: "Gaita kültürü",
  doku: "Doku kültürü",
  "kateter-ucu": "Kateter ucu kültürü",
  mantar: "Mantar kültürü",
  "viral-panel": "Solunum Yolu Viral Panel",
  diger: "Diğer kültür",
};

const VIRAL = new RegExp(
  [
    "respiratory.*pcr",
    "viral panel",
    "(?<![\\p{L}\\p{N}])vtm(?![\\p{L}\\p{N}])",
    "adenovirus",
    "influenza",
    "metapneumovirus",
    "rhinovirus",
    "(?<![\\p{L}\\p{N}])rsv(?![\\p{L}\\p{N}])",
    "sars-cov",
    "coronavirus",
    "hcov",
    "bocavirus",
    "enterovirus",
  ].join("|"),
  "u",
);
const BLOOD = wordRegex(["blood", "kan", "hemo"]);

export interface CultureClass {
  category: CultureCategory;
  /** "Sağ Kol Aerob", "Anaerob", …; empty for the ungrouped categories. */
  sub: string;
}

export function classifyCulture(c: Culture): CultureClass {
  const name = fold(c.tetkikAdi);
  const all = fold(`${c.tetkikAdi} ${c.materyal}`);
  const has = (...w: string[]) => w.some((x) => all.includes(fold(x)));
  const anaerob = name.includes("anaerob");
  if (VIRAL.test(all)) return { category: "viral-panel", sub: "" };
  if (has("kateter ucu", "catheter tip")) return { category: "kateter-ucu", sub: "" };
  const blood = BLOOD.test(all);
  if (blood && has("kateter", "catheter")) return { category: "kan-kateter", sub: anaerob ? "Anaerob" : "Aerob" };
  if (blood && has("kült", "kult")) {
    const side =
      name.includes("sağ kol") || name.includes("sag kol") ? "Sağ Kol " : name.includes("sol kol") ? "Sol Kol " : "";
    return { category: "kan-kulturu", sub: side + (anaerob ? "Anaerob" : "Aerob") };
  }
  if (has("mantar", "fungal", "fungus", "maya", "candida")) return { category: "mantar", sub: "" };
  if (has("doku", "tissue")) return { category: "doku", sub: "" };
  if (has("balgam", "sputum")) return { category: "balgam", sub: "" };
  if (has("idrar", "urine", "urin")) return { category: "idrar", sub: "" };
  if (has("gaita", "stool", "dışkı", "diski")) return { category: "gaita", sub: "" };
  return { category: "diger", sub: "" };
}

export type CardStatus = "growth" | "no-growth" | "pending" | "none";

export interface CultureRecordView {
  culture: Culture;
  sub: string;
  growth: Growth;
  /** Shown in the record line. */
  label: string;
  status: CardStatus;
  resultText: string;
  /** Grew or carries panic notifications: the details can be opened. */
  expandable: boolean;
}

export interface CultureCard {
  key: string;
  category: CultureCategory;
  label: string;
  grouped: boolean;
  records: CultureRecordView[];
  status: CardStatus;
  statusText: string;
  requestDate: string;
  resultDate: string;
}

export const PENDING_TEXT = "Analiz aşamasında";

const BLOOD_ORDER = ["Sağ Kol Aerob", "Sağ Kol Anaerob", "Sol Kol Aerob", "Sol Kol Anaerob", "Aerob", "Anaerob"];
const GROUPED: CultureCategory[] = ["kan-kulturu", "kan-kateter", "gaita"];

function record_status(c: Culture, g: Growth): CardStatus {
  if (g === "positive") return "growth";
  if (c.sonuc.trim()) return "no-growth";
  if (c.durum.trim()) return "pending";
  return "none";
}

function record_view(c: Culture, cls: CultureClass): CultureRecordView {
  const growth = growthOf(c.sonuc);
  const status = record_status(c, growth);
  const resultText =
    status === "pending"
      ? c.durum.trim() || PENDING_TEXT
      : status === "none"
        ? "Sonuç yok"
        : normaliseResultText(c.sonuc.trim());
  return {
    culture: c,
    sub: cls.sub,
    growth,
    label: cls.sub || c.tetkikAdi || c.materyal || "—",
    status,
    resultText,
    expandable: growth === "positive" || c.panik.length > 0,
  };
}

function card_status(records: CultureRecordView[]): { status: CardStatus; text: string } {
  if (records.some((r) => r.growth === "positive")) return { status: "growth", text: "⚠ Üreme oldu" };
  if (records.every((r) => r.culture.sonuc.trim())) return { status: "no-growth", text: "Üreme yok" };
  const pending = records.filter((r) => !r.culture.sonuc.trim() && r.culture.durum.trim());
  if (pending.length > 0) {
    const first = pending[0].culture.durum.trim();
    return {
      status: "pending",
      text: pending.every((r) => r.culture.durum.trim() === first) ? first : PENDING_TEXT,
    };
  }
  return { status: "none", text: "Sonuç yok" };
}

const cdate = (c: Culture) => c.kabulTarihi || c.tarih;

/** The culture cards, newest first, the viral panel last (null when there is none). */
export function cultureCards(cultures: readonly Culture[]): { cards: CultureCard[]; viral: ViralPanel | null } {
  const groups = new Map<string, { category: CultureCategory; items: [Culture, CultureClass][] }>();
  const viral: Culture[] = [];
  cultures.forEach((c, i) => {
    const cls = classifyCulture(c);
    if (cls.category === "viral-panel") {
      viral.push(c);
      return;
    }
    const key = GROUPED.includes(cls.category) ? `${cls.category}|${cdate(c)}` : `one|${i}`;
    const g = groups.get(key);
    if (g) g.items.push([c, cls]);
    else groups.set(key, { category: cls.category, items: [[c, cls]] });
  });
  const cards: CultureCard[] = [];
  for (const [key, g] of groups) {
    let items = g.items;
    if (g.category === "kan-kulturu" || g.category === "kan-kateter") {
      const rank = (sub: string) => {
        const i = BLOOD_ORDER.indexOf(sub);
        return i < 0 ? BLOOD_ORDER.length : i;
      };
      items = items
        .map((it, i) => ({ it, i }))
        .sort((a, b) => rank(a.it[1].sub) - rank(b.it[1].sub) || a.i - b.i)
        .map((x) => x.it);
    } else if (g.category === "gaita") {
      const best = new Map<string, [Culture, CultureClass]>();
      for (const it of items) {
        const cur = best.get(it[0].tetkikAdi);
        if (!cur || cultureScore(it[0]) > cultureScore(cur[0])) best.set(it[0].tetkikAdi, it);
      }
      items = [...best.values()].sort((a, b) => collator_base.compare(a[0].tetkikAdi, b[0].tetkikAdi));
    }
    const records = items.map(([c, cls]) => record_view(c, cls));
    const st = card_status(records);
    const first = items[0][0];
    cards.push({
      key,
      category: g.category,
      label: CATEGORY_LABELS[g.category],
      grouped: GROUPED.includes(g.category),
      records,
      status: st.status,
      statusText: st.text,
      requestDate: first.tarih,
      resultDate: first.kabulTarihi,
    });
  }
  const cardKey = (c: CultureCard) => Math.max(...c.records.map((r) => dateKey(cdate(r.culture))));
  const ordered = cards
    .map((c, i) => ({ c, i, k: cardKey(c) }))
    .sort((a, b) => b.k - a.k || a.i - b.i)
    .map((x) => x.c);
  return { cards: ordered, viral: viral.length ? viral_panel(viral) : null };
}

export interface ViralPanel {
  rows: { name: string; result: string; date: string; growth: Growth }[];
  positives: number;
}

function viral_panel(list: Culture[]): ViralPanel {
  const rows = list.map((c) => ({
    name: c.tetkikAdi || c.materyal || "—",
    result: normaliseResultText(c.sonuc.trim()) || "Sonuç yok",
    date: c.kabulTarihi || c.tarih,
    growth: growthOf(c.sonuc),
  }));
  return { rows, positives: rows.filter((r) => r.growth === "positive").length };
}

// ---- screening ------------------------------------------------------------------------------

export interface RectalSwab {
  name: string;
  date: string;
  result: string;
  tone: "positive" | "negative" | "neutral";
}

export interface ScreeningModel {
  antigen: ResultRow[];
  rectal: RectalSwab[];
}

const RECTAL_SUFFIX = "-Rektal Sürüntü Kültürü";

export function rectalTone(result: string): RectalSwab["tone"] {
  const f = fold(result);
  if (NEGATIVE_RE.test(f)) return "negative";
  if (["üreme", "üredi", "pozitif", "positive", "+"].some((w) => f.includes(w))) return "positive";
  return "neutral";
}

export function screeningModel(screening: readonly LabResult[]): ScreeningModel {
  const antigen: ResultRow[] = [];
  const rectal: RectalSwab[] = [];
  for (const row of groupResults(screening)) {
    if (!fold(row.name).includes("rektal")) {
      antigen.push(row);
      continue;
    }
    if (!row.sonuc.trim()) continue;
    rectal.push({
      name: row.name.split(RECTAL_SUFFIX).join("").trim(),
      date: row.tarih,
      result: normaliseResultText(row.sonuc.trim()),
      tone: rectalTone(row.sonuc),
    });
  }
  return { antigen, rectal };
}

/** An antigen or PCR result text split into its findings. */
export function splitFindings(s: string): string[] {
  return s
    .split(/, |;|\//)
    .map((x) => x.trim())
    .filter(Boolean);
}

// ---- imaging --------------------------------------------------------------------------------

export const MODALITIES = [
  ["BT", "BT"],
  ["MR", "MR"],
  ["PET-BT", "PET-BT"],
  ["US", "USG"],
  ["TEE", "TEE"],
  ["BRONKOSKOPI", "Bronkoskopi"],
  ["ENDOSKOPI", "Endoskopi"],
] as const;

export interface ImagingGroup {
  modality: string;
  label: string;
  records: Radiology[];
  /** Sub-type groups, only when there are several. */
  subGroups: { altTip: string; records: Radiology[] }[] | null;
}

function modality_of(m: string): string | null {
  const f = fold(m.trim());
  const id = f === "usg" ? "us" : f;
  return MODALITIES.find(([k]) => fold(k) === id)?.[0] ?? null;
}

export function imagingModel(list: readonly Radiology[]): { groups: ImagingGroup[]; summary: string } {
  const groups: ImagingGroup[] = [];
  for (const [id, label] of MODALITIES) {
    const records = list.filter((r) => modality_of(r.modalite) === id);
    if (records.length === 0) continue;
    const subs = new Map<string, Radiology[]>();
    for (const r of records) {
      const k = r.altTip.trim() || "(Genel)";
      subs.set(k, [...(subs.get(k) ?? []), r]);
    }
    groups.push({
      modality: id,
      label,
      records,
      subGroups: subs.size > 1 ? [...subs].map(([altTip, records]) => ({ altTip, records })) : null,
    });
  }
  return { groups, summary: groups.map((g) => `${g.records.length} ${g.label}`).join(", ") };
}

export function examName(s: string): string {
  const chars = Array.from(s);
  return chars.length > 40 ? chars.slice(0, 37).join("") + "..." : s;
}

// ---- consultations and notes ----------------------------------------------------------------

export function orderConsultations<T extends { tarih: string; sonucAciklama: string }>(list: readonly T[]): T[] {
  return list
    .map((c, i) => ({ c, i, open: c.sonucAciklama.trim() ? 1 : 0, k: dateKey(c.tarih) }))
    .sort((a, b) => a.open - b.open || b.k - a.k || a.i - b.i)
    .map((x) => x.c);
}

export interface NoteDay<T> {
  key: string;
  date: string;
  notes: T[];
  doctors: string[];
}

/** Notes by day, newest day first; notes of a day newest first. */
export function noteDays<T extends { tarih: string; doktor: string }>(list: readonly T[]): NoteDay<T>[] {
  const sorted = list
    .map((c, i) => ({ c, i, k: dateKey(c.tarih) }))
    .sort((a, b) => b.k - a.k || a.i - b.i)
    .map((x) => x.c);
  const days = new Map<string, NoteDay<T>>();
  for (const note of sorted) {
    const d = dayKey(note.tarih);
    const key = d === null ? "?" + note.tarih.trim() : String(d);
    let day = days.get(key);
    if (!day) {
      day = { key, date: note.tarih, notes: [], doctors: [] };
      days.set(key, day);
    }
    day.notes.push(note);
    const doc = note.doktor.trim();
    if (doc && !day.doctors.includes(doc)) day.doctors.push(doc);
  }
  return [...days.values()];
}

// ---- laboratory table -----------------------------------------------------------------------

export interface PanelRow {
  test: string;
  row: ResultRow | null;
  /** Earlier values after the gap rule. */
  earlier: Earlier[];
}

/** One row per panel test, in panel order; null when no panel test is present. */
export function labTable(rows: readonly ResultRow[]): PanelRow[] | null {
  const out = PANEL.map((test) => {
    let best: ResultRow | null = null;
    for (const r of rows) {
      if (panelTest(r.name) !== test) continue;
      if (!best || dateKey(r.tarih) > dateKey(best.tarih)) best = r;
    }
    return { test, row: best, earlier: best ? applyGapRule(best.tarih, best.earlier) : [] };
  });
  return out.some((r) => r.row) ? out : null;
}
