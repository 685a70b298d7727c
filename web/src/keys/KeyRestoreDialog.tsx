import { useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { Button } from "../components/Button";
import { FIELD_CLASS } from "../components/Field";
import { cloud_request } from "../cloud/client";
import { invoke_logged } from "../lib/ipc";
import type { KeyBackup } from "./backup";
import { RESTORE_TEXT as T } from "./texts";

const CIPHER_FAILURE = /cipher|tag|authenticate|decrypt/i;

/** The message of a failure: an Error's message, a rejected text itself, else its text form. */
function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" ? m : String(e);
}

/** The text the dialog shows for a failed restore. */
export function restoreErrorText(e: unknown): string {
  const message = messageOf(e);
  return CIPHER_FAILURE.test(message) ? T.wrongPassword : T.failedPrefix + message;
}

export interface KeyRestoreDialogProps {
  userId: string;
  onRestored: () => void;
  onGiveUp: () => void;
}

export function KeyRestoreDialog({ userId, onRestored, onGiveUp }: KeyRestoreDialogProps) {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setError(null);
    try {
      const backup = await cloud_request<KeyBackup>("me.keyBackup.get");
      await invoke_logged("crypto_restore_key_backup", {
        userId,
        password,
        blob: backup.blob,
        kdfParams: backup.kdfParams,
      });
      onRestored();
    } catch (err) {
      setError(restoreErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      onClose={() => {}}
      labelledBy="key-restore-title"
      closeOnEscape={false}
      closeOnOverlay={false}
      overlayOpacity={0.6}
    >
      <h2 id="key-restore-title" className="mb-3 text-lg font-semibold">
        {T.title}
      </h2>
      <p className="mb-4 text-sm text-text-muted">
        {T.intro}
        <strong className="text-text">{T.introBold}</strong> {T.introEnd}
      </p>
      {confirm ? (
        <div className="flex flex-col gap-4">
          <p className="text-sm">
            {T.confirm[0]}
            <strong>{T.confirm[1]}</strong>
            {T.confirm[2]}
            <strong>{T.confirm[3]}</strong>
            {T.confirm[4]}
          </p>
          <div className="flex justify-end gap-2">
            <Button variant="secondary" onClick={() => setConfirm(false)}>
              {T.back}
            </Button>
            <Button variant="danger" onClick={onGiveUp}>
              {T.giveUp}
            </Button>
          </div>
        </div>
      ) : (
        <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
          <input
            type="password"
            aria-label={T.placeholder}
            placeholder={T.placeholder}
            className={FIELD_CLASS}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            autoComplete="current-password"
          />
          {error && (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          )}
          <Button type="submit" disabled={busy || !password}>
            {busy ? T.submitting : T.submit}
          </Button>
          <Button variant="link" className="self-center text-xs" onClick={() => setConfirm(true)}>
            {T.forgot}
          </Button>
        </form>
      )}
    </Modal>
  );
}
