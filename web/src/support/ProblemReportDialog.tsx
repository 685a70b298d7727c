import { useEffect, useId, useState } from "react";
import { Button, FormActions } from "../components/Button";
import { TextAreaField } from "../components/Field";
import { Modal } from "../components/Modal";
import { useSubmit } from "../components/useSubmit";
import { invoke_logged } from "../lib/ipc";
import { error_text } from "../lib/uiLog";
import {
  BUNDLE_LINES,
  collect_client_state,
  DESCRIPTION_MAX,
  PREVIEW_LINES,
  report_args,
  REPORT_TEXT as T,
  useProblemReportStore,
} from "./problemReport";

interface BundlePreview {
  appVersion?: string;
  os?: string;
  arch?: string;
  nuvakLogTail?: string[];
  clientState?: Record<string, string> | null;
}

/** The problem-report dialog, open while its store is. */
export function ProblemReportDialog() {
  const isOpen = useProblemReportStore((s) => s.isOpen);
  const prefill = useProblemReportStore((s) => s.prefill);
  if (!isOpen) return null;
  return <ReportForm prefill={prefill} onClose={() => useProblemReportStore.getState().close()} />;
}

function ReportForm({ prefill, onClose }: { prefill: string; onClose: () => void }) {
  const [description, setDescription] = useState(prefill);
  const [includeLogs, setIncludeLogs] = useState(true);
  const [preview, setPreview] = useState<BundlePreview | null>(null);
  const titleId = useId();

  // A fresh preview every time the box turns on; it only shows what would go, the native side
  // collects its own bundle when sending.
  useEffect(() => {
    if (!includeLogs) {
      setPreview(null);
      return;
    }
    let live = true;
    invoke_logged<BundlePreview>("diagnostic_collect_bundle", {
      lines: BUNDLE_LINES,
      clientState: collect_client_state(),
    }).then(
      (b) => live && setPreview(b),
      (e: unknown) => console.warn("[diagnostics] önizleme alınamadı:", e),
    );
    return () => {
      live = false;
    };
  }, [includeLogs]);

  const { status, busy, error, result, submit } = useSubmit({
    check: () => report_args(description, includeLogs),
    send: (checked) => invoke_logged<{ reportId: string }>("diagnostic_submit", { args: checked.args }),
    errorText: error_text,
  });

  const tail = preview?.nuvakLogTail ?? [];
  const shown = tail.slice(-PREVIEW_LINES);

  return (
    <Modal onClose={onClose} closeOnEscape={false} closeOnOverlay={false} ariaLabel={T.title} size="lg">
      {status === "done" ? (
        <div className="flex flex-col gap-3 text-sm">
          <h2 className="text-lg font-semibold text-success">{T.doneTitle}</h2>
          <p className="text-text-muted">{T.doneBody}</p>
          <p>
            {T.reportId} <code className="font-mono font-semibold text-text">{result?.reportId}</code>
          </p>
          <div className="flex justify-end">
            <Button onClick={onClose}>{T.close}</Button>
          </div>
        </div>
      ) : (
        <form
          noValidate
          className="flex flex-col gap-3 text-sm"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <h2 id={titleId} className="text-lg font-semibold text-text">
            {T.title}
          </h2>
          <p className="text-text-muted">{T.intro}</p>
          <TextAreaField
            label={T.field}
            rows={5}
            max={DESCRIPTION_MAX}
            placeholder={T.placeholder}
            value={description}
            onChange={setDescription}
            note={T.warning}
          />
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={includeLogs} onChange={(e) => setIncludeLogs(e.target.checked)} />
            <span className="text-text">{T.includeLogs}</span>
            <span className="text-text-muted">{T.includeLogsNote}</span>
          </label>
          {includeLogs && preview && (
            <details className="rounded-lg border border-border bg-bg-secondary px-3 py-2">
              <summary className="cursor-pointer text-text">
                {T.preview} ({preview.os}, v{preview.appVersion})
              </summary>
              <div className="mt-2 flex flex-col gap-2 text-xs">
                <p>
                  {T.system} {preview.os} {preview.arch}
                </p>
                <p>
                  {T.version} {preview.appVersion}
                </p>
                <div>
                  <p className="font-semibold">{T.clientState}</p>
                  <ul>
                    {Object.entries(preview.clientState ?? {}).map(([k, v]) => (
                      <li key={k}>
                        {k}: {v}
                      </li>
                    ))}
                  </ul>
                </div>
                <div>
                  <p className="font-semibold">{T.logTail(shown.length)}</p>
                  <pre className="max-h-48 overflow-auto rounded bg-bg p-2 font-mono whitespace-pre-wrap">
                    {shown.length ? shown.join("\n") : T.empty}
                  </pre>
                </div>
                <p className="text-text-muted">{T.previewNote}</p>
              </div>
            </details>
          )}
          <FormActions
            error={error}
            busy={busy}
            lockCancel
            cancelText={T.cancel}
            submitText={T.send}
            busyText={T.sending}
            onCancel={onClose}
          />
        </form>
      )}
    </Modal>
  );
}
