// One consultation request in full. Every text from the hospital system is plain React text.
import { useId } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { UrgentBadge } from "./ConsultationRow";
import { clockText, TRIAGE_BG_CLASS, triageColour, waitingText } from "./format";
import { T } from "./texts";
import type { ConsultationView } from "./types";

export interface ConsultationDetailDialogProps {
  item: ConsultationView;
  onToggleRead: (id: string, read: boolean) => void;
  onClose: () => void;
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <dt className="text-xs text-text-muted">{label}</dt>
      <dd className="text-sm text-text">{children}</dd>
    </div>
  );
}

export function ConsultationDetailDialog({ item, onToggleRead, onClose }: ConsultationDetailDialogProps) {
  const titleId = useId();
  const urgent = item.priority === "urgent";
  const colour = triageColour(item.triage);
  return (
    <Modal onClose={onClose} labelledBy={titleId} size="md">
      <div className={`flex flex-col gap-4 ${urgent ? "-my-1 border-l-4 border-danger pl-4" : ""}`}>
        <div>
          <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold text-text">
            <span>{item.department}</span>
            {urgent && <UrgentBadge />}
          </h2>
          <p className="text-sm text-text-muted">
            {item.requestingBranch ? `${item.requestingBranch} → ${item.department}` : item.department}
          </p>
        </div>
        <dl className="grid grid-cols-2 gap-3">
          <Field label={T.detailPatient}>
            {item.patientRef} · {item.patientAge}
            {T.years}
          </Field>
          <Field label={T.detailTriage}>
            {item.triage ? (
              <span
                className={`rounded px-1.5 py-0.5 text-xs font-medium ${colour === "muted" ? "bg-bg-tertiary text-text" : `${TRIAGE_BG_CLASS[colour]} text-black`}`}
              >
                {item.triage}
              </span>
            ) : (
              T.dash
            )}
          </Field>
          <Field label={T.detailRequestingDept}>{item.requestingDept || T.dash}</Field>
          <Field label={T.detailReceived}>
            {clockText(item.receivedAt)} · {waitingText(item.ageMinutes)}
            {T.detailWaitedSuffix}
          </Field>
        </dl>
        {item.istemSebebi !== "" && (
          <div className="rounded-lg border border-border bg-bg-secondary p-3">
            <div className="text-xs font-medium text-text-muted">{T.detailReason}</div>
            <p className="mt-1 text-sm whitespace-pre-wrap text-text">{item.istemSebebi}</p>
          </div>
        )}
        {item.notificationRead && <p className="text-xs text-text-muted">{T.detailReadNote}</p>}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={onClose}>
            {T.detailClose}
          </Button>
          <Button
            onClick={() => {
              onToggleRead(item.id, !item.notificationRead);
              onClose();
            }}
          >
            {item.notificationRead ? T.detailMarkUnread : T.detailMarkRead}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
