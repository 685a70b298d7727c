// The export dialog: format, anonymising and notes; the steps themselves are run_export's.
import { useState } from "react";
import { FormActions } from "../components/Button";
import { Modal } from "../components/Modal";
import { invoke_logged } from "../lib/ipc";
import { LocalDataApi } from "../lib/localData";
import { shell } from "../shell/adapter";
import type { ReportLayout } from "../visit-report/VisitReport";
import { EXPORT_FORMATS, exportFormat, HTML_FORMAT_ID } from "./formats";
import { runExport, type ExportEnv } from "./steps";
import type { ExportPatient } from "./types";

export const EXPORT_TEXT = {
  title: "Raporu Dışa Aktar",
  subtitle: "Format ve seçenekleri belirleyin",
  format: "Format",
  anonOn: "✓ Anonimleştir (önerilen)",
  anonOnHint: "Hasta adı, TC ve doğum tarihi sayfa üzerinde maskelenir.",
  anonOff: "⚠ Anonimleştirme KAPALI",
  anonOffHint: "Tüm kişisel bilgiler aktarılır — sadece güvenli ortamlar için.",
  notesOn: "✓ Doktor notlarını dahil et",
  notesOnHint:
    'Rapora read-only Doktor Notu bölümü + ayrıca "…-notlar.md" yedek dosyası (raporun yanına yazılır). Notlar doktor tarafından üretilir, kaybolması telafi edilemez.',
  notesOff: "Doktor notları dışa aktarılmayacak",
  notesOffHint: "Notlar storage'da kalır ama raporda görünmez ve yedek md dosyası üretilmez.",
  cancel: "İptal",
  submit: "Konum seç ve aktar",
  busy: "Aktarılıyor…",
} as const;

/** The shell and the native commands the export uses. */
export const shellExportEnv: ExportEnv = {
  saveDialog: (o) => shell.saveDialog(o),
  fileExists: (filePath) => invoke_logged<boolean>("file_exists", { filePath }),
  writeTextFile: async (filePath, content) => void (await invoke_logged("write_text_file", { filePath, content })),
  openPath: async (filePath) => void (await invoke_logged("open_path", { filePath })),
  noteRead: (patientId) => LocalDataApi.noteRead(patientId),
  now: () => new Date(),
};

export interface ReportExportDialogProps {
  runId: string;
  defaultFileName?: string;
  patients: ExportPatient[];
  runRecord?: unknown;
  date: string;
  layout: ReportLayout;
  onClose: () => void;
  /** The shell and commands (tests give their own). */
  env?: ExportEnv;
}

function Option(props: {
  on: boolean;
  onChange: (on: boolean) => void;
  tone: "good" | "warn" | "plain";
  title: string;
  hint: string;
  disabled: boolean;
  name: string;
}) {
  const tone = {
    good: "border-success bg-success-tint",
    warn: "border-warning bg-warning-tint",
    plain: "border-border bg-bg-secondary",
  }[props.tone];
  return (
    <label className={`flex cursor-pointer gap-3 rounded-lg border px-3 py-2 ${tone}`} data-option={props.name}>
      <input
        type="checkbox"
        checked={props.on}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      <span className="flex flex-col">
        <span className="font-semibold text-text">{props.title}</span>
        <span className="text-xs text-text-muted">{props.hint}</span>
      </span>
    </label>
  );
}

export function ReportExportDialog(props: ReportExportDialogProps) {
  const [format, setFormat] = useState(HTML_FORMAT_ID);
  const [anonymise, setAnonymise] = useState(true);
  const [includeNotes, setIncludeNotes] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const close = () => {
    if (!busy) props.onClose();
  };

  const submit = async () => {
    setError(null);
    setBusy(true);
    try {
      const outcome = await runExport(props.env ?? shellExportEnv, exportFormat(format), {
        runId: props.runId,
        defaultFileName: props.defaultFileName,
        patients: props.patients,
        runRecord: props.runRecord ?? null,
        date: props.date,
        layout: props.layout,
        anonymise,
        includeNotes,
      });
      setBusy(false);
      if (outcome.kind === "refused") setError(outcome.error);
      else if (outcome.kind === "done") props.onClose();
    } catch (e) {
      setBusy(false);
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  return (
    <Modal onClose={close} size="lg" labelledBy="report-export-title" closeOnEscape={!busy} closeOnOverlay={!busy}>
      <form
        noValidate
        className="flex flex-col gap-3 text-sm"
        data-report-export=""
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) void submit();
        }}
      >
        <div>
          <h2 id="report-export-title" className="text-lg font-semibold text-text">
            {EXPORT_TEXT.title}
          </h2>
          <p className="text-text-muted">{EXPORT_TEXT.subtitle}</p>
        </div>
        <div className="flex flex-col gap-2">
          <span className="font-semibold text-text">{EXPORT_TEXT.format}</span>
          {EXPORT_FORMATS.filter((f) => f.offered).map((f) => (
            <button
              key={f.id}
              type="button"
              aria-pressed={format === f.id}
              disabled={busy}
              onClick={() => setFormat(f.id)}
              className={`flex items-start gap-3 rounded-lg border px-3 py-2 text-left ${format === f.id ? "border-accent bg-accent-tint" : "border-border bg-bg"}`}
            >
              <span className="rounded bg-bg-tertiary px-2 py-0.5 text-xs font-bold text-text">
                {f.id.toUpperCase()}
              </span>
              <span className="flex flex-col">
                <span className="font-semibold text-text">{f.label}</span>
                <span className="text-xs text-text-muted">{f.description}</span>
              </span>
            </button>
          ))}
        </div>
        <Option
          name="anonymise"
          on={anonymise}
          onChange={setAnonymise}
          disabled={busy}
          tone={anonymise ? "good" : "warn"}
          title={anonymise ? EXPORT_TEXT.anonOn : EXPORT_TEXT.anonOff}
          hint={anonymise ? EXPORT_TEXT.anonOnHint : EXPORT_TEXT.anonOffHint}
        />
        <Option
          name="notes"
          on={includeNotes}
          onChange={setIncludeNotes}
          disabled={busy}
          tone={includeNotes ? "good" : "plain"}
          title={includeNotes ? EXPORT_TEXT.notesOn : EXPORT_TEXT.notesOff}
          hint={includeNotes ? EXPORT_TEXT.notesOnHint : EXPORT_TEXT.notesOffHint}
        />
        <FormActions
          error={error}
          busy={busy}
          lockCancel
          cancelText={EXPORT_TEXT.cancel}
          submitText={EXPORT_TEXT.submit}
          busyText={EXPORT_TEXT.busy}
          onCancel={close}
        />
      </form>
    </Modal>
  );
}
