// The export's fixed order of steps, over the shell and the native commands it is given, so the
// dialog only shows the outcome.
import type { SaveDialogOptions } from "../shell/contract";
import { buildNotesBackup } from "./notes";
import type { ExportFormat } from "./formats";
import type { ExportPatient, ExportRequest } from "./types";
import type { ReportLayout } from "../visit-report/VisitReport";

import { BACKUP_EXISTS_TEXT, EXISTS_TEXT } from "./texts";

export { BACKUP_EXISTS_TEXT, EXISTS_TEXT };

/** The given default name, else "rapor-" and the first 19 characters of the run id. */
export function exportBaseName(runId: string, defaultFileName?: string): string {
  return defaultFileName || "rapor-" + runId.slice(0, 19);
}

export function exportFileName(base: string, anonymise: boolean, extension: string): string {
  return base + (anonymise ? "-anonim" : "") + "." + extension;
}

/** The path with "." and the extension appended unless it already ends so (any case). */
export function withExtension(path: string, extension: string): { path: string; changed: boolean } {
  const suffix = "." + extension;
  if (path.toLowerCase().endsWith(suffix.toLowerCase())) return { path, changed: false };
  return { path: path + suffix, changed: true };
}

/** The notes backup beside the page: the path without its extension, then "-notlar.md". */
export function backupPath(path: string): string {
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  // A dot that starts the file name is not an extension.
  const stem = dot > slash + 1 ? path.slice(0, dot) : path;
  return stem + "-notlar.md";
}

export interface ExportEnv {
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  fileExists(path: string): Promise<boolean>;
  writeTextFile(path: string, content: string): Promise<void>;
  openPath(path: string): Promise<void>;
  noteRead(patientId: string): Promise<string | null>;
  now(): Date;
}

export interface ExportChoice {
  runId: string;
  defaultFileName?: string;
  patients: ExportPatient[];
  runRecord: unknown;
  date: string;
  layout: ReportLayout;
  anonymise: boolean;
  includeNotes: boolean;
}

export type ExportOutcome =
  { kind: "cancelled" } | { kind: "refused"; error: string } | { kind: "done"; path: string; backup: string | null };

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e));

/**
 * Runs one export. Resolves with the outcome; rejects with the error line's text when a step the
 * export depends on fails (nothing after it runs). The backup and the opening only log failures.
 */
export async function runExport(env: ExportEnv, format: ExportFormat, c: ExportChoice): Promise<ExportOutcome> {
  try {
    const base = exportBaseName(c.runId, c.defaultFileName);
    const name = exportFileName(base, c.anonymise, format.extension);
    // The shell places the name in the doctor's downloads folder and offers its own file type
    // for the purpose.
    const chosen = await env.saveDialog({ purpose: format.savePurpose, defaultPath: name });
    if (!chosen) return { kind: "cancelled" };
    const target = withExtension(chosen, format.extension);
    // The save dialog confirmed only the name as typed.
    if (target.changed && (await env.fileExists(target.path))) return { kind: "refused", error: EXISTS_TEXT };

    let notes: Record<string, string> | undefined;
    if (c.includeNotes) {
      notes = {};
      for (const p of c.patients) {
        try {
          const note = await env.noteRead(p.id);
          if (typeof note === "string" && note.trim() !== "") notes[p.id] = note;
        } catch {
          // An unreadable note is left out of the page and the backup.
        }
      }
    }
    const backup = notes && Object.keys(notes).length > 0 ? backupPath(target.path) : null;
    // A notes backup is never overwritten, even where the page may be.
    if (backup && (await env.fileExists(backup))) return { kind: "refused", error: BACKUP_EXISTS_TEXT };

    const request: ExportRequest = {
      runId: c.runId,
      title: base,
      runRecord: c.runRecord ?? null,
      date: c.date ?? "",
      patients: c.patients,
      anonymise: c.anonymise,
      notes,
      layout: c.layout,
    };
    await env.writeTextFile(target.path, await format.produce(request));
    if (backup && notes) {
      try {
        const md = buildNotesBackup({
          baseName: base,
          patients: c.patients,
          notes,
          anonymise: c.anonymise,
          now: env.now(),
        });
        await env.writeTextFile(backup, md);
      } catch (e) {
        console.warn("Doktor notları yedeği yazılamadı:", errorText(e));
      }
    }
    try {
      await env.openPath(target.path);
    } catch (e) {
      console.warn("Dışa aktarılan sayfa açılamadı:", errorText(e));
    }
    return { kind: "done", path: target.path, backup };
  } catch (e) {
    throw new Error(errorText(e));
  }
}
