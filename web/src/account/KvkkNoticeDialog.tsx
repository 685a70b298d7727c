import { Modal } from "../components/Modal";
import { Button } from "../components/Button";
import { KVKK_CLOSING, KVKK_INTRO, KVKK_SECTIONS, KVKK_TITLE } from "./kvkk";

export function KvkkNoticeDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal onClose={onClose} size="lg" labelledBy="kvkk-title">
      <div className="mb-3 flex items-start justify-between gap-4">
        <h2 id="kvkk-title" className="text-lg font-semibold">
          {KVKK_TITLE}
        </h2>
        <button
          type="button"
          aria-label="Kapat"
          title="Kapat"
          onClick={onClose}
          className="rounded px-2 text-lg leading-none text-text-muted hover:text-text"
        >
          ×
        </button>
      </div>
      <div className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto pr-1 text-sm">
        <p>{KVKK_INTRO}</p>
        {KVKK_SECTIONS.map((s) => (
          <section key={s.title} className="flex flex-col gap-1">
            <h3 className="font-semibold">{s.title}</h3>
            {s.paragraphs.map((p) => (
              <p key={p} className="text-text-muted">
                {p}
              </p>
            ))}
          </section>
        ))}
        <p className="text-xs text-text-subtle">{KVKK_CLOSING}</p>
      </div>
      <div className="mt-4 flex justify-end">
        <Button onClick={onClose}>Anladım</Button>
      </div>
    </Modal>
  );
}
