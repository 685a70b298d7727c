import { Modal } from "../components/Modal";
import { Button } from "../components/Button";
import type { KeyBlockReason } from "./bootstrap";
import { key_unavailable_texts, RESTORE_TEXT } from "./texts";

export function KeyUnavailableBlock({ reason, onRetry }: { reason: KeyBlockReason; onRetry: () => void }) {
  const t = key_unavailable_texts[reason];
  return (
    <Modal onClose={() => {}} labelledBy="key-unavailable-title" closeOnEscape={false} closeOnOverlay={false}>
      <h2 id="key-unavailable-title" className="mb-3 text-lg font-semibold">
        {t.title}
      </h2>
      <p className="mb-5 text-sm text-text-muted">{t.body}</p>
      <div className="flex justify-end">
        <Button onClick={onRetry}>{RESTORE_TEXT.retry}</Button>
      </div>
    </Modal>
  );
}
