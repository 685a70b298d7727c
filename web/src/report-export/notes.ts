// The doctors' notes as they leave the application: a small Markdown subset turned into sanitised
// markup for the exported page, and the Markdown backup written beside it.
import { sanitizeHtml } from "../lib/sanitize";
import { isObj, text } from "../visit-report/records";
import { anonymise } from "./anonymise";
import type { ExportPatient } from "./types";

const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function inline(s: string): string {
  return s.replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>").replace(/(^|[^*])\*([^*]+)\*/g, "$1<em>$2</em>");
}

/** Headings ("# ", "## "), bullet and numbered lists, paragraphs with bold and italic; the
 *  text escaped first and the result sanitised. */
export function notesMdToHtml(md: string): string {
  const out: string[] = [];
  let list: "ul" | "ol" | null = null;
  const close = () => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  const open = (kind: "ul" | "ol") => {
    if (list === kind) return;
    close();
    out.push(`<${kind}>`);
    list = kind;
  };
  for (const raw of md.split("\n")) {
    const line = escape(raw.replace(/\s+$/, ""));
    let m: RegExpExecArray | null;
    if (line === "") close();
    else if ((m = /^##\s+(.*)$/.exec(line))) {
      close();
      out.push(`<h3>${m[1]}</h3>`);
    } else if ((m = /^#\s+(.*)$/.exec(line))) {
      close();
      out.push(`<h2>${m[1]}</h2>`);
    } else if ((m = /^[-*+]\s+(.*)$/.exec(line))) {
      open("ul");
      out.push(`<li>${m[1]}</li>`);
    } else if ((m = /^\d+\.\s+(.*)$/.exec(line))) {
      open("ol");
      out.push(`<li>${m[1]}</li>`);
    } else {
      close();
      out.push(`<p>${inline(line)}</p>`);
    }
  }
  close();
  return sanitizeHtml(out.join(""));
}

/** "12.03.2026 14:05:09": the date and time as Turkish readers write them. */
export const trDateTime = (d: Date): string => d.toLocaleString("tr-TR");

const UNASSIGNED = "Birim atanmamış";

function roomOf(meta: Record<string, unknown>): string {
  const oda = text(meta.oda).trim();
  const yatak = text(meta.yatak).trim();
  if (oda && yatak) return ` (${oda}/${yatak})`;
  return oda ? ` (${oda})` : "";
}

export interface NotesBackupInput {
  baseName: string;
  patients: readonly ExportPatient[];
  /** Patient id → note; blank notes are left out. */
  notes: Record<string, string>;
  anonymise: boolean;
  now: Date;
}

/** The Markdown backup of the notes: flat ("##") for one unit, else grouped by unit ("##" unit,
 *  "###" patient) in order of first appearance, the patients without unit last. */
export function buildNotesBackup(input: NotesBackupInput): string {
  const lines = [`# Nuvak Doktor Notları — ${input.baseName}`, `Üretildi: ${trDateTime(input.now)}`];
  if (input.anonymise) lines.push("> Anonimleştirilmiş — hasta kimlik bilgileri maskeli.");
  lines.push("");
  const note = (p: ExportPatient) => (input.notes[p.id] ?? "").trim();
  const entry = (p: ExportPatient, marker: string) => {
    const meta = isObj(p.meta) ? p.meta : {};
    const name = input.anonymise ? "Anonim Hasta" : text(meta.ad) || text(p.name) || p.id;
    lines.push("", `${marker} ${name}${roomOf(meta)}`, "", note(p), "", "---");
  };
  const withNote = input.patients.filter((p) => note(p) !== "");
  const units: string[] = [];
  for (const p of input.patients) if (p.unit && !units.includes(p.unit.id)) units.push(p.unit.id);
  if (units.length < 2) {
    for (const p of withNote) entry(p, "##");
  } else {
    for (const id of units) {
      const group = withNote.filter((p) => p.unit?.id === id);
      if (group.length === 0) continue;
      lines.push("", `## ${group[0]!.unit!.name}`);
      for (const p of group) entry(p, "###");
    }
    const loose = withNote.filter((p) => !p.unit);
    if (loose.length > 0) {
      lines.push("", `## ${UNASSIGNED}`);
      for (const p of loose) entry(p, "###");
    }
  }
  const md = lines.join("\n");
  return input.anonymise ? anonymise(md, input.patients) : md;
}
