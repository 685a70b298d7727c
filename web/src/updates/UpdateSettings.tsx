import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { ProgressBar } from "../components/ProgressBar";
import { shell } from "../shell/adapter";
import { last_check_text, progress_view, UPDATE_TEXT as T, useUpdaterStore, type UpdateProgress } from "./updaterStore";

/** The download's progress: a bar with a figure when the size is known, a pulsing bar otherwise. */
export function UpdateProgressBar({ progress }: { progress: UpdateProgress }) {
  const view = progress_view(progress);
  return (
    <div className="flex flex-col gap-1" role="status">
      <div className="flex justify-between text-sm">
        <span className="text-text">{view.label}</span>
        <span className="text-text-muted">{view.figure}</span>
      </div>
      <ProgressBar percent={view.percent} label={view.label} />
    </div>
  );
}

export function UpdateConfirmDialog({ version, onClose }: { version: string; onClose: () => void }) {
  return (
    <Modal onClose={onClose} ariaLabel={T.confirmTitle(version)}>
      <div className="flex flex-col gap-3 text-sm">
        <h2 className="text-lg font-semibold text-text">{T.confirmTitle(version)}</h2>
        <p className="text-text-muted">{T.confirmBody}</p>
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={onClose}>
            {T.confirmCancel}
          </Button>
          <Button
            onClick={() => {
              onClose();
              void useUpdaterStore.getState().install();
            }}
          >
            {T.confirmGo}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

/** The update tab of the settings page. */
export function UpdateSettings() {
  const available = useUpdaterStore((s) => s.available);
  const lastCheckedAt = useUpdaterStore((s) => s.lastCheckedAt);
  const checking = useUpdaterStore((s) => s.checking);
  const installing = useUpdaterStore((s) => s.installing);
  const progress = useUpdaterStore((s) => s.progress);
  const error = useUpdaterStore((s) => s.error);
  const [version, setVersion] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    let live = true;
    shell.appVersion().then(
      (v) => live && setVersion(typeof v === "string" && v ? v : null),
      () => live && setVersion(null),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex flex-col gap-4 text-sm">
      <h2 className="text-lg font-semibold text-text">{T.heading}</h2>
      <section className="flex flex-col gap-3 rounded-xl border border-border bg-bg-secondary p-4">
        <div className="flex items-center gap-3">
          <div className="flex-1">
            <p className="text-text">
              {T.current} <strong>v{version ?? "—"}</strong>
            </p>
            <p className="text-xs text-text-muted">
              {T.lastCheck}
              {last_check_text(lastCheckedAt)}
            </p>
          </div>
          <Button
            variant="secondary"
            disabled={checking || installing}
            onClick={() => void useUpdaterStore.getState().check()}
          >
            {checking ? T.checking : T.check}
          </Button>
        </div>
        {lastCheckedAt && !available && !error && !checking && <p className="text-success">{T.upToDate}</p>}
        {available && (
          <div className="flex flex-col gap-2 rounded-lg border border-accent bg-accent-tint p-3">
            <p className="font-semibold text-text">{T.available(available.version)}</p>
            {available.body && <p className="whitespace-pre-line text-text-muted">{available.body}</p>}
            {installing && progress ? (
              <UpdateProgressBar progress={progress} />
            ) : (
              !installing && (
                <Button className="self-start" onClick={() => setConfirming(true)}>
                  {T.install}
                </Button>
              )
            )}
          </div>
        )}
        {error && <p className="text-danger">{T.error(error)}</p>}
      </section>
      <p className="text-xs text-text-muted">{T.note}</p>
      {confirming && available && (
        <UpdateConfirmDialog version={available.version} onClose={() => setConfirming(false)} />
      )}
    </div>
  );
}
