// Masks the patients' identity data in exported text: the captured page markup and the notes
// backup. Plain text replacement, longest rules first.
import { isObj, text } from "../visit-report/records";
import { MONTHS_TR, parseDate, trUpper } from "../lib/turkish";
import type { ExportPatient } from "./types";

export interface MaskRule {
  /** Texts to find, longest first. */
  variants: string[];
  mask: string;
}

interface Field {
  keys: string[];
  mask: string;
  min: number;
  variants(value: string): string[];
}

const single = (v: string) => [v];

const TITLE = /^(dr|doç|prof)\.?\s+/i;

function doctorVariants(v: string): string[] {
  const out = [v];
  const untitled = v.replace(TITLE, "");
  if (untitled !== v) out.push(untitled);
  else out.push("Dr. " + v, "Dr " + v);
  return out;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

function birthDateVariants(v: string): string[] {
  const out = [v];
  const iso = /^\d{4}-\d{2}-\d{2}/.exec(v);
  if (iso && v.length > iso[0].length) out.push(iso[0]);
  // Day/month/year written with slashes reads as the dotted form.
  const p = parseDate(v.replace(/^(\d{1,2})\/(\d{1,2})\/(\d{4})/, "$1.$2.$3"));
  if (p) {
    const month = MONTHS_TR[p.m - 1];
    out.push(
      `${pad2(p.d)}.${pad2(p.m)}.${p.y}`,
      `${pad2(p.d)}/${pad2(p.m)}/${p.y}`,
      `${p.d} ${month} ${p.y}`,
      `${pad2(p.d)} ${month} ${p.y}`,
    );
  }
  return out;
}

// The hospital system writes names in capitals: names and doctors are also masked upper-cased.
const withUpper = (vs: string[]) => [...vs, ...vs.map(trUpper)];

const FIELDS: Field[] = [
  { keys: ["tckimlik", "tc", "tcKimlik"], mask: "***********", min: 8, variants: single },
  { keys: ["dogumTarihi", "dogum_tarihi", "dogum"], mask: "****-**-**", min: 4, variants: birthDateVariants },
  { keys: ["doktor", "hekim"], mask: "Anonim Hekim", min: 3, variants: (v) => withUpper(doctorVariants(v)) },
  { keys: ["protokolNo", "protokol_no", "dosyaNo"], mask: "****", min: 4, variants: single },
  { keys: ["telefon", "phone"], mask: "*** *** ** **", min: 7, variants: single },
  { keys: ["email"], mask: "anonim@***", min: 5, variants: single },
];

const NAME_MASK = "Anonim Hasta";
const NAME_MIN = 3;

function firstPresent(meta: Record<string, unknown>, keys: string[]): string | null {
  for (const k of keys) {
    if (!(k in meta)) continue;
    const v = text(meta[k]).trim();
    if (v) return v;
  }
  return null;
}

function makeRule(variants: string[], min: number, mask: string): MaskRule | null {
  const kept = [...new Set(variants)].filter((v) => v.length >= min);
  if (kept.length === 0) return null;
  kept.sort((a, b) => b.length - a.length);
  return { variants: kept, mask };
}

/** The masking rules of every patient, longest first (equal lengths keep their order). */
export function maskRules(patients: readonly ExportPatient[]): MaskRule[] {
  const rules: MaskRule[] = [];
  for (const p of patients) {
    const meta = isObj(p.meta) ? p.meta : {};
    // Every distinct name the page may show: the record's and the list's.
    const names = [text(meta.ad).trim(), text(p.name).trim()].filter(Boolean);
    const name = makeRule(withUpper(names), NAME_MIN, NAME_MASK);
    if (name) rules.push(name);
    for (const f of FIELDS) {
      const v = firstPresent(meta, f.keys);
      if (v === null) continue;
      const rule = makeRule(f.variants(v), f.min, f.mask);
      if (rule) rules.push(rule);
    }
  }
  const longest = (r: MaskRule) => r.variants[0]!.length;
  return rules
    .map((r, i) => ({ r, i }))
    .sort((a, b) => longest(b.r) - longest(a.r) || a.i - b.i)
    .map((x) => x.r);
}

/** How a text appears in serialised markup: in text, in attributes (older and newer engines
 *  escape attributes differently), a no-break space always as "&nbsp;". */
export function escapedForms(v: string): string[] {
  const base = v.replace(/&/g, "&amp;").replace(/\u00a0/g, "&nbsp;");
  const forms = [
    base.replace(/</g, "&lt;").replace(/>/g, "&gt;"),
    base.replace(/"/g, "&quot;"),
    base.replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;"),
  ];
  return [...new Set(forms)].filter((f) => f !== v);
}

interface Node {
  next: Map<number, Node>;
  /** Place of the text ending here in the order of precedence; -1 when none ends here. */
  rank: number;
}

const node = (): Node => ({ next: new Map(), rank: -1 });

/** Every text to find, with its mask, in the order the rules give them precedence. */
export function rankedTexts(patients: readonly ExportPatient[]): { text: string; mask: string }[] {
  const out: { text: string; mask: string }[] = [];
  for (const rule of maskRules(patients)) {
    for (const v of rule.variants) {
      for (const form of escapedForms(v)) out.push({ text: form, mask: rule.mask });
      out.push({ text: v, mask: rule.mask });
    }
  }
  return out;
}

const HEAD = 3;
const codeUnit = (t: string, i: number) => "\\u" + t.charCodeAt(i).toString(16).padStart(4, "0");

/** Finds every position where one of `heads` begins. Each head is written as \u escapes only,
 *  so no character of the data can act as pattern syntax; the engine's native search skips the
 *  long stretches of markup in between far faster than a character loop. */
function headFinder(heads: Iterable<string>): RegExp {
  const alternatives = [...heads].map((h) => Array.from({ length: h.length }, (_, i) => codeUnit(h, i)).join(""));
  return new RegExp(alternatives.join("|"), "g");
}

/** `input` with every identity value of `patients` replaced by its mask, case-sensitively and
 *  also inside words; each value's escaped forms go before the value itself.
 *
 *  One pass over the input finds every occurrence of every text: wherever the first characters of
 *  some text appear, a trie of all texts is walked. Where occurrences overlap, the one of the
 *  earlier rule wins, as if the rules were applied one after another; a mask is never searched
 *  again. */
export function anonymise(input: string, patients: readonly ExportPatient[]): string {
  const texts = rankedTexts(patients);
  if (texts.length === 0) return input;
  const root = node();
  const heads = new Set<string>();
  texts.forEach(({ text: t }, rank) => {
    let at = root;
    for (let i = 0; i < t.length; i++) {
      const c = t.charCodeAt(i);
      let n = at.next.get(c);
      if (!n) at.next.set(c, (n = node()));
      at = n;
    }
    // The same text twice keeps its first, stronger place.
    if (at.rank < 0) at.rank = rank;
    heads.add(t.slice(0, HEAD));
  });

  const found: { rank: number; start: number; end: number }[] = [];
  const finder = headFinder(heads);
  for (let m = finder.exec(input); m; m = finder.exec(input)) {
    const start = m.index;
    finder.lastIndex = start + 1; // texts may begin inside one another
    let at: Node | undefined = root;
    for (let j = start; j < input.length; j++) {
      at = at.next.get(input.charCodeAt(j));
      if (!at) break;
      if (at.rank >= 0) found.push({ rank: at.rank, start, end: j + 1 });
    }
  }
  if (found.length === 0) return input;

  found.sort((a, b) => a.rank - b.rank || a.start - b.start);
  const taken = new Uint8Array(input.length);
  const kept: typeof found = [];
  next: for (const m of found) {
    for (let k = m.start; k < m.end; k++) if (taken[k]) continue next;
    taken.fill(1, m.start, m.end);
    kept.push(m);
  }
  kept.sort((a, b) => a.start - b.start);
  let out = "";
  let from = 0;
  for (const m of kept) {
    out += input.slice(from, m.start) + texts[m.rank]!.mask;
    from = m.end;
  }
  return out + input.slice(from);
}
