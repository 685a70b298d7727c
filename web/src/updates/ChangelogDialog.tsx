import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { storage_remove } from "../lib/storage";
import { shell } from "../shell/adapter";
import {
  notes_text,
  PENDING_CHANGELOG_KEY,
  take_pending_changelog,
  UPDATE_TEXT as T,
  type UpdateInfo,
} from "./updaterStore";
import { Badge } from "../components/Badge";

/** The notes of the version the updater just installed, once; calls `onDone` when there are none
 *  to show or the dialog closes. */
export function ChangelogDialog({ onDone }: { onDone: () => void }) {
  const [notes, setNotes] = useState<UpdateInfo | null>(null);

  useEffect(() => {
    let live = true;
    void take_pending_changelog(() => shell.appVersion()).then((found) => {
      if (!live) return;
      if (found) setNotes(found);
      else onDone();
    });
    return () => {
      live = false;
    };
  }, [onDone]);

  if (!notes) return null;
  const close = () => {
    storage_remove("local", PENDING_CHANGELOG_KEY);
    setNotes(null);
    onDone();
  };
  return (
    <Modal onClose={close} ariaLabel={T.changelogTitle(notes.version)}>
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex items-center gap-2">
          <h2 className="text-lg font-semibold text-text">{T.changelogTitle(notes.version)}</h2>
          <Badge tone="success" className="font-semibold">
            {T.changelogBadge}
          </Badge>
        </div>
        <p className="max-h-72 overflow-y-auto whitespace-pre-line text-text-muted">{notes_text(notes.body)}</p>
        <div className="flex justify-end">
          <Button onClick={close}>{T.ok}</Button>
        </div>
      </div>
    </Modal>
  );
}
