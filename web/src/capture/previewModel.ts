// What the capture preview computes from the text the user edits: search matches, suspicious
// patterns and the undo history. Every position is a position in the text as it is, so a
// selection or a replacement always hits the characters the user sees.

/** One code unit per code unit: the dotted and dotless i of both cases all become "i", other
 *  characters their lower case when that is one code unit, else themselves. Lower-casing the
 *  whole text instead would turn "İ" into two units and shift every later position. */
let FOLD: Uint16Array | null = null;

function foldTable(): Uint16Array {
  if (FOLD) return FOLD;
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
  FOLD = t;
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
  const stamps = ownTimestamps(text);
  if (stamps === null) return text;
  let out = text;
  for (const stamp of stamps) {
    if (typeof stamp === "string" && stamp !== "") out = out.split(stamp).join(" ".repeat(stamp.length));
  }
  return out;
}

const OWN_KEYS = ["startedAt", "finishedAt"];

/**
 * What `JSON.parse(text)` would give as "startedAt" and "finishedAt" (the string, or undefined for
 * any other value or none), or null when the text is no valid JSON or no object. It checks the
 * whole text as the parser would but builds nothing besides those two keys and values: parsing a
 * capture of thousands of requests into objects only to read two fields costs more than the scan.
 */
export function ownTimestamps(text: string): [string | undefined, string | undefined] | null {
  const found: [string | undefined, string | undefined] = [undefined, undefined];
  const n = text.length;
  // Open containers, true for an object; the capture itself is the first.
  const stack: boolean[] = [];
  let i = skipSpace(text, 0);
  if (text.charCodeAt(i) !== 0x7b) return null;
  // Which of the two keys the top-level value being read belongs to, or -1.
  let own = -1;
  let expectKey = false;
  for (;;) {
    if (expectKey) {
      if (text.charCodeAt(i) !== 0x22) return null;
      const end = stringEnd(text, i);
      if (end < 0) return null;
      own = stack.length === 1 ? OWN_KEYS.indexOf(decodeString(text, i, end)) : -1;
      i = skipSpace(text, end);
      if (text.charCodeAt(i) !== 0x3a) return null;
      i = skipSpace(text, i + 1);
      expectKey = false;
    }
    // A value at i.
    const c = text.charCodeAt(i);
    const ownValue = own >= 0 && stack.length === 1 ? own : -1;
    own = -1;
    if (c === 0x7b || c === 0x5b) {
      if (ownValue >= 0) found[ownValue] = undefined;
      stack.push(c === 0x7b);
      i = skipSpace(text, i + 1);
      const close = text.charCodeAt(i);
      if (close === (c === 0x7b ? 0x7d : 0x5d)) {
        stack.pop();
        i++;
      } else {
        expectKey = c === 0x7b;
        continue;
      }
    } else if (c === 0x22) {
      const end = stringEnd(text, i);
      if (end < 0) return null;
      if (ownValue >= 0) found[ownValue] = decodeString(text, i, end);
      i = end;
    } else {
      const end =
        c === 0x74
          ? wordEnd(text, i, "true")
          : c === 0x66
            ? wordEnd(text, i, "false")
            : c === 0x6e
              ? wordEnd(text, i, "null")
              : numberEnd(text, i);
      if (end < 0) return null;
      if (ownValue >= 0) found[ownValue] = undefined;
      i = end;
    }
    // After a value: a comma, the end of its containers, or of the text.
    for (;;) {
      i = skipSpace(text, i);
      if (stack.length === 0) return i === n ? found : null;
      const d = text.charCodeAt(i);
      const inObject = stack[stack.length - 1];
      if (d === 0x2c) {
        i = skipSpace(text, i + 1);
        expectKey = inObject;
        break;
      }
      if (d !== (inObject ? 0x7d : 0x5d)) return null;
      stack.pop();
      i++;
    }
  }
}

function skipSpace(text: string, i: number): number {
  for (;;) {
    const c = text.charCodeAt(i);
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return i;
    i++;
  }
}

const isHex = (c: number) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

/** The index after the JSON string opening at `start`, or -1 when it is no valid one. */
function stringEnd(text: string, start: number): number {
  const n = text.length;
  for (let i = start + 1; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) return i + 1;
    if (c < 0x20) return -1;
    if (c !== 0x5c) continue;
    const e = text.charCodeAt(++i);
    if (e === 0x75) {
      if (!isHex(text.charCodeAt(i + 1)) || !isHex(text.charCodeAt(i + 2))) return -1;
      if (!isHex(text.charCodeAt(i + 3)) || !isHex(text.charCodeAt(i + 4))) return -1;
      i += 4;
    } else if (
      e !== 0x22 &&
      e !== 0x5c &&
      e !== 0x2f &&
      e !== 0x62 &&
      e !== 0x66 &&
      e !== 0x6e &&
      e !== 0x72 &&
      e !== 0x74
    ) {
      return -1;
    }
  }
  return -1;
}

/** The value of the valid JSON string text[start, end). */
function decodeString(text: string, start: number, end: number): string {
  const raw = text.slice(start, end);
  return raw.includes("\\") ? (JSON.parse(raw) as string) : raw.slice(1, -1);
}

function wordEnd(text: string, i: number, word: string): number {
  return text.startsWith(word, i) ? i + word.length : -1;
}

/** The index after the JSON number at i, or -1 when there is none. */
function numberEnd(text: string, i: number): number {
  if (text.charCodeAt(i) === 0x2d) i++;
  const first = text.charCodeAt(i);
  if (first === 0x30) i++;
  else if (first >= 0x31 && first <= 0x39) while (isDigit(text.charCodeAt(++i)));
  else return -1;
  if (text.charCodeAt(i) === 0x2e) {
    if (!isDigit(text.charCodeAt(++i))) return -1;
    while (isDigit(text.charCodeAt(++i)));
  }
  const e = text.charCodeAt(i);
  if (e === 0x65 || e === 0x45) {
    const sign = text.charCodeAt(++i);
    if (sign === 0x2b || sign === 0x2d) i++;
    if (!isDigit(text.charCodeAt(i))) return -1;
    while (isDigit(text.charCodeAt(++i)));
  }
  return i;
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
