// One consultation request as a card of the list (also shown by the alarm window). Every text
// here comes from the hospital system and is rendered as plain React text.
import type { KeyboardEvent, MouseEvent } from "react";
import { AGE_TEXT_CLASS, ageTone, clockText, TRIAGE_BG_CLASS, TRIAGE_BORDER_CLASS, triageColour } from "./format";
import { T } from "./texts";
import type { ConsultationView } from "./types";

export interface ConsultationRowProps {
  item: ConsultationView;
  /** The waiting time is that of the last query, not of now: drawn without the colour of urgency. */
  stale?: boolean;
  /** Flips the read mark; without it the row shows no read button. */
  onToggleRead?: (id: string, read: boolean) => void;
  /** Opens the request's details; without it the row is not interactive. */
  onOpen?: (item: ConsultationView) => void;
}

export function UrgentBadge() {
  return (
    <span className="rounded bg-danger px-1.5 py-0.5 text-[10px] font-bold tracking-wide text-on-accent">
      {T.urgent}
    </span>
  );
}

/** The mark of a request that no longer waits; none for a pending one. */
export function statusChip(status: ConsultationView["status"]): string | null {
  if (status === "accepted") return T.statusAccepted;
  if (status === "cancelled") return T.statusCancelled;
  return null;
}

/** The patient line: branch · reference · age. */
export function patientLine(c: ConsultationView): string {
  return [c.requestingBranch, c.patientRef, `${c.patientAge}${T.years}`].filter((p) => p !== "").join(" · ");
}

export function ConsultationRow({ item, stale = false, onToggleRead, onOpen }: ConsultationRowProps) {
  const colour = triageColour(item.triage);
  // Accepted and cancelled requests keep their place in the list but read as settled.
  const settled = statusChip(item.status);
  const open = onOpen ? () => onOpen(item) : undefined;
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!open || e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  };
  const toggle = (e: MouseEvent) => {
    e.stopPropagation();
    onToggleRead?.(item.id, !item.notificationRead);
  };
  return (
    <div
      role={open ? "button" : undefined}
      tabIndex={open ? 0 : undefined}
      data-consultation-id={item.id}
      data-read={item.notificationRead ? "true" : "false"}
      data-status={item.status}
      data-triage={colour}
      onClick={open}
      onKeyDown={onKey}
      className={`flex items-start gap-3 rounded-lg border border-l-4 border-border bg-bg px-3 py-2 text-sm ${TRIAGE_BORDER_CLASS[colour]} ${open ? "cursor-pointer hover:bg-bg-secondary focus-visible:outline-2 focus-visible:outline-accent" : ""} ${item.notificationRead || settled ? "opacity-60" : ""}`}
    >
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate font-medium text-text">{item.department}</span>
          <span
            className={`h-2 w-2 shrink-0 rounded-full ${TRIAGE_BG_CLASS[colour]}`}
            title={item.triage || undefined}
          />
          {item.priority === "urgent" && <UrgentBadge />}
          {settled && (
            <span className="shrink-0 rounded border border-border-strong px-1.5 py-0.5 text-[10px] font-semibold text-text-muted">
              {settled}
            </span>
          )}
        </div>
        <div className="truncate text-xs text-text-muted">{patientLine(item)}</div>
        {item.istemSebebi !== "" && <div className="mt-0.5 line-clamp-2 text-xs text-text">{item.istemSebebi}</div>}
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1 text-right">
        <div className="text-xs">
          <span
            className={`text-base font-semibold tabular-nums ${stale ? "text-text-subtle" : AGE_TEXT_CLASS[ageTone(item.ageMinutes)]}`}
          >
            {item.ageMinutes}
          </span>{" "}
          <span className="text-text-muted">{T.waited}</span>
        </div>
        <div className="text-xs text-text-muted tabular-nums">{clockText(item.receivedAt)}</div>
        {onToggleRead && (
          <button
            type="button"
            onClick={toggle}
            className="rounded border border-border px-2 py-0.5 text-xs text-text hover:bg-bg-tertiary focus-visible:outline-2 focus-visible:outline-accent"
          >
            {item.notificationRead ? T.markUnread : T.markRead}
          </button>
        )}
      </div>
    </div>
  );
}
