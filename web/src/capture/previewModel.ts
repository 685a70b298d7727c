// What the capture preview computes from the text the user edits: search matches, suspicious
// patterns and the undo history. Every position is a position in the text as it is, so a
// selection or a replacement always hits the characters the user sees.

/** One code unit per code unit: the dotted and dotless i of both cases all become "i", other
 *  characters their lower case when that is one code unit, else themselves. Lower-casing the
 *  whole text instead would turn "İ" into two units and shift every later position. */
const foldTable = (() => {
  // Built on first use (65,536 entries), a constant from then on.
  let table: Uint16Array | null = null;
  return (): Uint16Array => (table ??= buildFoldTable());
})();

function buildFoldTable(): Uint16Array {
  const t = new Uint16Array(0x10000);
  for (let c = 0; c < 0x10000; c++) {
    if (c >= 0xd800 && c <= 0xdfff) {
      t[c] = c;
      continue;
    }
    const lower = String.fromCharCode(c).toLowerCase();
    t[c] = lower.length === 1 ? lower.charCodeAt(0) : c;
  }
  for (const ch of "İIıi") t[ch.charCodeAt(0)] = 0x69;
  return t;
}

/** `text` folded for a search, with the same length. Lower-casing never shortens a character,
 *  so once "İ" is out of the way a lower-cased text of the same length is aligned with the
 *  original; anything else takes the table. */
export function foldForSearch(text: string): string {
  // A capital sigma lowers by its context (final form at a word's end), not one by one.
  if (text.includes("Σ")) return foldByTable(text);
  const lower = text.replace(/İ/g, "I").toLowerCase();
  if (lower.length === text.length) return lower.replace(/ı/g, "i");
  return foldByTable(text);
}

/** The same fold, one code unit at a time through the table. */
export function foldByTable(text: string): string {
  const t = foldTable();
  const CHUNK = 8192;
  const parts: string[] = [];
  const codes = new Uint16Array(Math.min(CHUNK, text.length));
  for (let start = 0; start < text.length; start += CHUNK) {
    const end = Math.min(start + CHUNK, text.length);
    for (let i = start; i < end; i++) codes[i - start] = t[text.charCodeAt(i)];
    parts.push(String.fromCharCode.apply(null, Array.from(codes.subarray(0, end - start))));
  }
  return parts.join("");
}

export interface Range {
  start: number;
  end: number;
}

/** Non-overlapping occurrences of `query` from the start, case folded; none for "". */
export function findMatches(text: string, query: string, foldedText?: string): Range[] {
  if (query === "") return [];
  const hay = foldedText ?? foldForSearch(text);
  const needle = foldForSearch(query);
  const out: Range[] = [];
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
    out.push({ start: at, end: at + needle.length });
  }
  return out;
}

/** `text` with every match replaced, walking from the last match back so earlier positions
 *  stay valid whatever the replacement's length. */
export function replaceAll(text: string, matches: readonly Range[], replacement: string): string {
  let out = text;
  for (let i = matches.length - 1; i >= 0; i--) {
    out = out.slice(0, matches[i].start) + replacement + out.slice(matches[i].end);
  }
  return out;
}

export function replaceOne(text: string, match: Range, replacement: string): string {
  return text.slice(0, match.start) + replacement + text.slice(match.end);
}

export interface Finding extends Range {
  label: string;
}

export const MAX_FINDINGS = 5000;
const EMAIL_LABEL = "e-posta deseni";

export const PATTERNS: readonly { re: RegExp; label: string }[] = [
  { re: /\d{9,}/g, label: "9+ haneli sayı (TC/telefon/protokol olabilir)" },
  { re: /[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+\.[A-Za-z0-9_.]+/g, label: EMAIL_LABEL },
  { re: /\b\d{1,2}[./-]\d{1,2}[./-]\d{4}\b/g, label: "tarih deseni" },
  { re: /\b\d{4}-\d{2}-\d{2}\b/g, label: "tarih deseni" },
];

/** The capture's own timestamps overwritten by as many spaces, when the text is valid JSON. */
export function blankOwnTimestamps(text: string): string {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return text;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return text;
  let out = text;
  for (const key of ["startedAt", "finishedAt"]) {
    const stamp = (value as Record<string, unknown>)[key];
    if (typeof stamp === "string" && stamp !== "") out = out.split(stamp).join(" ".repeat(stamp.length));
  }
  return out;
}

const LOCAL_PART = /[A-Za-z0-9_.+-]/;
const EMAIL_AT = /[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+\.[A-Za-z0-9_.]+/y;

/** The e-mail pattern's matches, as its global regex finds them, but tried only where an "@"
 *  is: the plain pass retries every letter of a long text for an "@" that never comes. */
function emailMatches(text: string, push: (start: number, end: number) => boolean): void {
  let lastEnd = 0;
  for (let at = text.indexOf("@"); at >= 0; at = text.indexOf("@", at + 1)) {
    let start = at;
    while (start > lastEnd && LOCAL_PART.test(text[start - 1])) start--;
    if (start === at) continue;
    EMAIL_AT.lastIndex = start;
    const m = EMAIL_AT.exec(text);
    if (!m) continue;
    lastEnd = start + m[0].length;
    if (!push(start, lastEnd)) return;
    at = lastEnd - 1;
  }
}

/** Suspicious patterns in `text`, sorted by position, at most 5000. */
export function scanPatterns(text: string): Finding[] {
  const scanned = blankOwnTimestamps(text);
  const out: Finding[] = [];
  const push = (start: number, end: number, label: string) => {
    if (out.length >= MAX_FINDINGS) return false;
    out.push({ start, end, label });
    return true;
  };
  outer: for (const { re, label } of PATTERNS) {
    if (label === EMAIL_LABEL) {
      emailMatches(scanned, (start, end) => push(start, end, label));
      continue;
    }
    re.lastIndex = 0;
    for (let m = re.exec(scanned); m; m = re.exec(scanned)) {
      if (!push(m.index, m.index + m[0].length, label)) break outer;
    }
  }
  return out.sort((a, b) => a.start - b.start);
}

// ---- undo history ----

export const JOIN_MS = 600;

export interface History {
  text: string;
  undo: string[];
  redo: string[];
  /** When the last typed change was made; null after undo, redo or a replace. */
  lastTypedAt: number | null;
}

export const historyStart = (text: string): History => ({ text, undo: [], redo: [], lastTypedAt: null });

/** A typed change: within 600 ms of the previous one it joins that step. */
export function historyTyped(h: History, text: string, now: number): History {
  if (text === h.text) return h;
  const joins = h.lastTypedAt !== null && now - h.lastTypedAt < JOIN_MS;
  return { text, undo: joins ? h.undo : [...h.undo, h.text], redo: [], lastTypedAt: now };
}

/** A replacement: always a step of its own. */
export function historyReplaced(h: History, text: string): History {
  if (text === h.text) return h;
  return { text, undo: [...h.undo, h.text], redo: [], lastTypedAt: null };
}

export function historyUndo(h: History): History {
  if (h.undo.length === 0) return h;
  return { text: h.undo[h.undo.length - 1], undo: h.undo.slice(0, -1), redo: [...h.redo, h.text], lastTypedAt: null };
}

export function historyRedo(h: History): History {
  if (h.redo.length === 0) return h;
  return { text: h.redo[h.redo.length - 1], undo: [...h.undo, h.text], redo: h.redo.slice(0, -1), lastTypedAt: null };
}

/** The scroll offset that puts the line of `position` in the middle of the text area. */
export function scrollFor(text: string, position: number, lineHeight: number, visibleHeight: number): number {
  let breaks = 0;
  for (let i = text.indexOf("\n"); i >= 0 && i < position; i = text.indexOf("\n", i + 1)) breaks++;
  return Math.max(0, breaks * lineHeight - visibleHeight / 2);
}
