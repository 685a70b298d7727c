import { useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { checkpointLabel, shortDateTime, type Checkpoint } from "./model";
import { RESET_TEXT as T } from "./texts";

export interface ResetDialogProps {
  checkpoints: Checkpoint[];
  /** `keys` only when the user chose among several. */
  onConfirm: (keys: string[] | null) => void;
  onClose: () => void;
}

export function ResetDialog({ checkpoints, onConfirm, onClose }: ResetDialogProps) {
  const several = checkpoints.length > 1;
  const [chosen, setChosen] = useState<string[]>([]);
  return (
    <Modal onClose={onClose} ariaLabel={T.title}>
      <div className="flex flex-col gap-4 text-sm">
        <h2 className="text-lg font-semibold">{T.title}</h2>
        {several ? (
          <>
            <p className="text-text-muted">{T.several}</p>
            <ul className="flex flex-col gap-1.5">
              {checkpoints.map((c) => (
                <li key={c.key}>
                  <label className="flex items-center gap-2">
                    <input
                      type="checkbox"
                      checked={chosen.includes(c.key)}
                      onChange={() =>
                        setChosen((k) => (k.includes(c.key) ? k.filter((x) => x !== c.key) : [...k, c.key]))
                      }
                    />
                    <span className="font-medium">{checkpointLabel(c.key)}</span>
                    {shortDateTime(c.updatedAt) && (
                      <span className="text-text-muted">{shortDateTime(c.updatedAt)}</span>
                    )}
                  </label>
                </li>
              ))}
            </ul>
          </>
        ) : (
          <p className="text-text-muted">{T.one}</p>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={onClose}>
            {T.cancel}
          </Button>
          {several ? (
            <Button variant="danger" disabled={chosen.length === 0} onClick={() => onConfirm(chosen)}>
              {T.deleteChosen}
            </Button>
          ) : (
            <Button variant="danger" onClick={() => onConfirm(null)}>
              {T.deleteOne}
            </Button>
          )}
        </div>
      </div>
    </Modal>
  );
}
