// Turkish text and date helpers shared by the report screens and the exported page. Casing and
// collation come from the built-in Intl rules for "tr"; nothing here is hand-rolled.

export const MONTHS_TR = [
  "Ocak",
  "Şubat",
  "Mart",
  "Nisan",
  "Mayıs",
  "Haziran",
  "Temmuz",
  "Ağustos",
  "Eylül",
  "Ekim",
  "Kasım",
  "Aralık",
] as const;

export const trLower = (s: string): string => s.toLocaleLowerCase("tr");
export const trUpper = (s: string): string => s.toLocaleUpperCase("tr");

// The locale's casing rules cost far more than a lookup, and a report folds the same few hundred
// short texts (test, drug and culture names, the keyword lists) again for every record, so their
// folded forms are kept. Long texts (reports, notes) are folded afresh and never kept.
const SHORT = 64;
const KEEP = 4096;
const folded = new Map<string, string>();

/**
 * The form every keyword test compares: Turkish lower case with "ı" folded to "i". Hospital
 * systems write English words in capitals ("NEGATIVE"), which Turkish rules lower to "negatıve";
 * folding both sides makes "NEGATIVE", "negative" and "NEGATİVE" one word.
 */
export function fold(s: string): string {
  if (s.length > SHORT) return trLower(s).replace(/ı/g, "i");
  let f = folded.get(s);
  if (f === undefined) {
    if (folded.size >= KEEP) folded.clear();
    f = trLower(s).replace(/ı/g, "i");
    folded.set(s, f);
  }
  return f;
}

/** Ordering of Turkish texts, ignoring case and accents. */
export const collatorBase = new Intl.Collator("tr", { sensitivity: "base" });
/** Ordering of Turkish texts with digit runs as numbers. */
export const collatorNumeric = new Intl.Collator("tr", { numeric: true });

const EDGE = String.raw`[\p{L}\p{N}]`;

/**
 * A regex that finds any of `words` (already folded, regex source allowed) as a whole word: no
 * letter or digit on either side. `\b` would treat "İ", "ı" or "ş" as word edges.
 */
export function wordRegex(words: readonly string[], flags = ""): RegExp {
  const source = `(?<!${EDGE})(?:${words.join("|")})(?!${EDGE})`;
  // A global or sticky regex keeps its position between uses, so only the others are shared.
  if (/[gy]/.test(flags)) return new RegExp(source, "u" + flags);
  const key = flags + "/" + source;
  let re = compiled.get(key);
  if (!re) {
    if (compiled.size >= KEEP) compiled.clear();
    re = new RegExp(source, "u" + flags);
    compiled.set(key, re);
  }
  return re;
}

// hasWord() runs for every record against the same few word lists: each list compiles once.
const compiled = new Map<string, RegExp>();

/** Tests the folded `text` against folded regex sources, as whole words. */
export function hasWord(text: string, words: readonly string[]): boolean {
  return wordRegex(words).test(fold(text));
}

/** True when the folded text contains any of the folded needles. */
export function hasAny(text: string, needles: readonly string[]): boolean {
  const f = fold(text);
  return needles.some((n) => f.includes(fold(n)));
}

// ---- dates ------------------------------------------------------------------------------------

export interface ParsedDate {
  y: number;
  m: number;
  d: number;
  /** Hours and minutes as written, or null without a time. */
  time: { h: number; min: number } | null;
}

// Engine stamps carry seconds, a fraction and a zone after the minutes; the leading part is read
// and the time shown as written (no zone conversion). Nothing else may follow.
const TAIL = String.raw`(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?`;
const ISO = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})${TAIL})?$`);
const DMY = new RegExp(String.raw`^(\d{1,2})\.(\d{1,2})\.(\d{4})(?: (\d{2}):(\d{2})${TAIL})?$`);

function valid(y: number, m: number, d: number): boolean {
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= new Date(Date.UTC(y, m, 0)).getUTCDate();
}

// A report reads the same stamps many times over (sort keys, day groups, the short and the full
// form of each cell), so each stamp is read once; the results are frozen since callers share them.
const parsed = new Map<string, Readonly<ParsedDate> | null>();

/** Reads "YYYY-MM-DD[(T| )HH:MM…]" or "D.M.YYYY[ HH:MM…]"; null when unreadable. */
export function parseDate(text: unknown): Readonly<ParsedDate> | null {
  if (typeof text !== "string") return null;
  if (text.length > SHORT) return readDate(text);
  let p = parsed.get(text);
  if (p === undefined) {
    if (parsed.size >= KEEP) parsed.clear();
    p = readDate(text);
    if (p) {
      Object.freeze(p.time);
      Object.freeze(p);
    }
    parsed.set(text, p);
  }
  return p;
}

function readDate(text: string): ParsedDate | null {
  const s = text.trim();
  let y: number, m: number, d: number, hh: string | undefined, mm: string | undefined;
  let match = ISO.exec(s);
  if (match) {
    [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
    [hh, mm] = [match[4], match[5]];
  } else if ((match = DMY.exec(s))) {
    [d, m, y] = [Number(match[1]), Number(match[2]), Number(match[3])];
    [hh, mm] = [match[4], match[5]];
  } else return null;
  if (!valid(y, m, d)) return null;
  let time: ParsedDate["time"] = null;
  if (hh !== undefined && mm !== undefined) {
    const h = Number(hh);
    const min = Number(mm);
    if (h > 23 || min > 59) return null;
    time = { h, min };
  }
  return { y, m, d, time };
}

/**
 * The sort key YYYYMMDDHHMM, with 0000 for an entry without a time and 0 for an unreadable one,
 * so a timed entry never outranks an untimed one of a later day.
 */
export function dateKey(text: unknown): number {
  const p = parseDate(text);
  if (!p) return 0;
  const hm = p.time ? p.time.h * 100 + p.time.min : 0;
  return ((p.y * 100 + p.m) * 100 + p.d) * 10000 + hm;
}

/** Milliseconds of the date (UTC, the time as written), or null when unreadable. */
export function dateMs(text: unknown): number | null {
  const p = parseDate(text);
  if (!p) return null;
  return Date.UTC(p.y, p.m - 1, p.d, p.time?.h ?? 0, p.time?.min ?? 0);
}

/** Days between two dates (b − a, fractional with times); null when either is unreadable. */
export function daysBetween(a: unknown, b: unknown): number | null {
  const x = dateMs(a);
  const y = dateMs(b);
  if (x === null || y === null) return null;
  return (y - x) / 86_400_000;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "7 Mart 1985"; an empty text "—", an unreadable one unchanged. */
export function formatDateFull(text: unknown): string {
  const s = typeof text === "string" ? text : "";
  if (!s.trim()) return "—";
  const p = parseDate(s);
  if (!p) return s;
  return `${p.d} ${MONTHS_TR[p.m - 1]} ${p.y}`;
}

/** "7 Mart 1985, 08:30" (the full date alone when no time is given). */
export function formatDateTime(text: unknown): string {
  const p = parseDate(text);
  if (!p || !p.time) return formatDateFull(text);
  return `${p.d} ${MONTHS_TR[p.m - 1]} ${p.y}, ${pad2(p.time.h)}:${pad2(p.time.min)}`;
}

/** "7 Mart"; an unreadable text gives its first five characters. */
export function formatDateShort(text: unknown): string {
  const s = typeof text === "string" ? text : "";
  const p = parseDate(s);
  if (!p) return Array.from(s).slice(0, 5).join("");
  return `${p.d} ${MONTHS_TR[p.m - 1]}`;
}

/** The same calendar day key (YYYYMMDD) or null. */
export function dayKey(text: unknown): number | null {
  const p = parseDate(text);
  return p ? (p.y * 100 + p.m) * 100 + p.d : null;
}

// ---- people -------------------------------------------------------------------------------------

/** "Erkek", "Kadın" or the empty text, from the hospital system's many spellings. */
export function sexText(value: unknown): string {
  if (typeof value !== "string" && typeof value !== "number") return "";
  const u = trUpper(String(value).trim());
  if (u === "E" || u === "1" || u.startsWith("ERKE")) return "Erkek";
  if (u === "K" || u === "2" || u.startsWith("KADI") || u.startsWith("KADİ")) return "Kadın";
  return "";
}
