// What a finished run leaves on its card: the report to open, the files it made, and the
// observation output with its dialog.
import { useState } from "react";
import { Button } from "../components/Button";
import { errorText, ui_logger } from "../lib/uiLog";
import { openReportWindow } from "../reports/reportWindow";
import { ObservationOutputDialog } from "./ObservationOutputDialog";
import { CARD_TEXT as T } from "./texts";
import type { RunView } from "./useAutomationRun";

export function RunResults({
  run,
  subtitle,
  onOpenPath,
}: {
  run: RunView;
  /** The card's title, under the observation dialog's own and in the report window's. */
  subtitle: string;
  /** Opens a folder; `failure` leads the text shown when it cannot. */
  onOpenPath: (path: string, failure: string) => void;
}) {
  const [observationOpen, setObservationOpen] = useState(false);
  return (
    <>
      {run.state === "completed" && (run.reportId || run.files) && (
        <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-sm">
          {run.reportId && (
            <div className="flex items-center gap-3">
              <span className="font-medium text-success">{T.reportReady}</span>
              <Button
                onClick={() =>
                  void openReportWindow(run.reportId!, subtitle).catch((e) =>
                    ui_logger.warn("automation", "rapor penceresi açılamadı: " + errorText(e)),
                  )
                }
              >
                {T.openReport}
              </Button>
            </div>
          )}
          {run.files && run.files.fileCount > 0 && (
            <div className="flex items-center gap-3">
              <span>
                {run.files.fileCount}
                {T.filesMade}
              </span>
              <Button variant="secondary" onClick={() => onOpenPath(run.files!.dir, T.outputsFailed)}>
                {T.openOutputs}
              </Button>
            </div>
          )}
        </div>
      )}

      {run.observation && run.state !== "running" && (
        <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-sm">
          <p className="font-medium">
            {T.observationReady}
            {run.observation.findings.length > 0 && <span className="ml-1 text-warning">{T.observationFindings}</span>}
          </p>
          <div className="flex gap-2">
            <Button variant="secondary" onClick={() => setObservationOpen(true)}>
              {T.showObservation}
            </Button>
            <Button variant="secondary" onClick={() => onOpenPath(run.observation!.sendDir, T.observationFolderFailed)}>
              {T.openFolder}
            </Button>
          </div>
        </div>
      )}
      {observationOpen && run.observation && (
        <ObservationOutputDialog
          output={run.observation}
          subtitle={subtitle}
          onClose={() => setObservationOpen(false)}
        />
      )}
    </>
  );
}
