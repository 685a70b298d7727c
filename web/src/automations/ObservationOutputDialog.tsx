import { useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { invoke_logged } from "../lib/ipc";
import { observationFilePath, type ObservationOutput } from "./model";
import { OBSERVATION_TEXT as T } from "./texts";

const SCREENS_SHOWN = 12;
const INTERRUPTIONS_SHOWN = 8;

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const text = (v: unknown): string => (v === undefined || v === null ? "" : String(v));
const count = (v: unknown): number => (Array.isArray(v) ? v.length : typeof v === "number" ? v : 0);

export function ObservationOutputDialog({
  output,
  subtitle,
  onClose,
}: {
  output: ObservationOutput;
  subtitle: string;
  onClose: () => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const open = (path: string) => {
    setError(null);
    invoke_logged("artifact_open_path", { path }).catch((e) => setError(T.openFailed + String(e)));
  };
  const findings = output.findings.map(obj);
  const findingFiles = [...new Set(findings.map((f) => text(f.file)).filter(Boolean))];
  const screens = output.screens.map(obj);
  const interruptions = output.interruptions.map(obj);
  const u = output.unreadable;
  const files = output.files.map(text).filter(Boolean);

  return (
    <Modal onClose={onClose} ariaLabel={T.title} size="xl">
      <div className="flex flex-col gap-4 text-sm">
        <div className="flex items-start justify-between gap-3">
          <div>
            <h2 className="text-lg font-semibold">{T.title}</h2>
            <p className="text-text-muted">{subtitle}</p>
          </div>
          <button type="button" aria-label={T.close} onClick={onClose} className="text-text-muted hover:text-text">
            ✕
          </button>
        </div>

        {findings.length > 0 ? (
          <div role="alert" className="rounded-lg bg-warning-tint px-3 py-2 text-warning">
            <p className="font-medium">
              {T.findingsLead}
              {findings.length}
              {T.findingsMid}
              {findingFiles.join(", ")}
              {T.findingsTail}
            </p>
            <p>{T.findingsAdvice}</p>
          </div>
        ) : (
          <p className="rounded-lg bg-success-tint px-3 py-2 text-success">{T.noFindings}</p>
        )}

        <section className="flex flex-col gap-2">
          <h3 className="font-semibold">{T.recorded}</h3>
          <dl className="grid grid-cols-5 gap-2 text-center">
            {(
              [
                [T.screens, count(output.screens)],
                [T.transitions, count(output.transitions)],
                [T.interruptions, count(output.interruptions)],
                [T.marks, count(output.marks)],
                [T.events, count(output.events)],
              ] as const
            ).map(([label, n]) => (
              <div key={label} className="rounded-lg bg-bg-secondary px-2 py-1.5">
                <dt className="text-xs text-text-muted">{label}</dt>
                <dd className="font-semibold">{n}</dd>
              </div>
            ))}
          </dl>
          {output.mapWritten === false && (
            <p className="text-danger">
              {T.mapNotWritten}
              {text(output.mapProblem)}
            </p>
          )}
          {screens.length > 0 && (
            <ul className="flex flex-col gap-0.5">
              {screens.slice(0, SCREENS_SHOWN).map((s, i) => (
                <li key={i} className="flex gap-2">
                  <span className="font-mono text-xs text-text-muted">{text(s.id)}</span>
                  <span>
                    {text(s.window)}
                    {s.mdiChild ? " / " + text(s.mdiChild) : ""}
                  </span>
                  <span className="text-text-muted">{text(s.visits)}</span>
                </li>
              ))}
              {screens.length > SCREENS_SHOWN && (
                <li className="text-text-muted">
                  {T.moreScreensLead}
                  {screens.length - SCREENS_SHOWN}
                  {T.moreScreensTail}
                </li>
              )}
            </ul>
          )}
          {interruptions.length > 0 && (
            <ul className="flex flex-col gap-0.5">
              {interruptions.slice(0, INTERRUPTIONS_SHOWN).map((x, i) => {
                const buttons = Array.isArray(x.buttons) ? x.buttons.map(text) : [];
                return (
                  <li key={i} className="flex flex-wrap gap-2">
                    <span className="font-medium">{text(x.className)}</span>
                    <span className="text-text-muted">{text(x.kind)}</span>
                    <span>{buttons.length ? buttons.join(", ") : T.noButtons}</span>
                    <span className="text-text-muted">
                      {text(x.count)}
                      {T.times}
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
        </section>

        <section className="flex flex-col gap-2">
          <h3 className="font-semibold">{T.unreadable}</h3>
          <dl className="grid grid-cols-5 gap-2 text-center">
            {(
              [
                [T.clicks, u.clicks],
                [T.unboundClicks, u.unboundClicks],
                [T.truncatedSkeletons, u.truncatedSkeletons],
                [T.screenErrors, u.screenErrors],
                [T.dropped, u.dropped],
              ] as const
            ).map(([label, n]) => (
              <div key={label} className="rounded-lg bg-bg-secondary px-2 py-1.5">
                <dt className="text-xs text-text-muted">{label}</dt>
                <dd className="font-semibold">{count(n)}</dd>
              </div>
            ))}
          </dl>
          {u.targetGone === true && <p className="text-warning">{T.targetGone}</p>}
        </section>

        <section className="flex flex-col gap-2">
          <h3 className="font-semibold">{T.toSend}</h3>
          <ul className="flex flex-col gap-1">
            {files.map((f) => (
              <li key={f} className="flex items-center justify-between gap-2 rounded-lg bg-bg-secondary px-3 py-1.5">
                <span className="font-mono text-xs">{f}</span>
                <Button
                  variant="secondary"
                  aria-label={`${T.open}: ${f}`}
                  onClick={() => open(observationFilePath(output, f))}
                >
                  {T.open}
                </Button>
              </li>
            ))}
            {typeof output.zipPath === "string" && output.zipPath && (
              <li className="px-3 font-mono text-xs text-text-muted">{output.zipPath}</li>
            )}
          </ul>
          {error && (
            <p role="alert" className="text-danger">
              {error}
            </p>
          )}
        </section>

        <div className="flex items-center justify-between gap-3 border-t border-border pt-3">
          <p className="text-text-muted">{T.footer}</p>
          <Button variant="secondary" onClick={() => open(output.sendDir)}>
            {T.openFolder}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
