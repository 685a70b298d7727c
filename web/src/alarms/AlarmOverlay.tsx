// The full-screen alarm window: the first alarm that wants it, its figures and consultations,
// and the ways out (snooze, dismiss, dismiss all). Closing it dismisses the alarm shown.
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { AGE_TEXT_CLASS, ageTone, clockText, ConsultationRow, triageColour, type ConsultationView } from "./host";
import { overlayAlarms } from "./logic";
import { alarmConsultations } from "./notification";
import { T } from "./texts";
import type { ActiveAlarm, AlarmRules, AlarmState } from "./types";
import { Badge } from "../components/Badge";

export const SNOOZE_MINUTES = [5, 10, 30] as const;

export interface AlarmOverlayProps {
  state: AlarmState;
  rules: AlarmRules;
  items: readonly ConsultationView[];
  /** The ringing alarm's sound could not be played: the window says it rings silently. */
  soundFailed?: boolean;
  onDismiss: (ruleId: string) => void;
  onDismissAll: () => void;
  onSnooze: (ruleId: string, minutes: number) => void;
}

export function AlarmOverlay({
  state,
  rules,
  items,
  soundFailed = false,
  onDismiss,
  onDismissAll,
  onSnooze,
}: AlarmOverlayProps) {
  const shown = overlayAlarms(state, rules);
  if (shown.length === 0) return null;
  return (
    <AlarmWindow
      alarm={shown[0]}
      count={shown.length}
      items={items}
      soundFailed={soundFailed}
      onDismiss={onDismiss}
      onDismissAll={onDismissAll}
      onSnooze={onSnooze}
    />
  );
}

function Figure({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-1 flex-col gap-0.5 rounded-lg border border-border bg-bg-secondary px-3 py-2">
      <span className="text-xs font-medium text-text-muted">{label}</span>
      {children}
    </div>
  );
}

function AlarmWindow({
  alarm,
  count,
  items,
  soundFailed,
  onDismiss,
  onDismissAll,
  onSnooze,
}: {
  alarm: ActiveAlarm;
  count: number;
  items: readonly ConsultationView[];
  soundFailed: boolean;
} & Omit<AlarmOverlayProps, "state" | "rules" | "items" | "soundFailed">) {
  const found = alarmConsultations(alarm, items);
  const oldest = Math.max(0, ...found.map((c) => c.ageMinutes));
  const red = found.filter((c) => triageColour(c.triage) === "red").length;
  const titleId = "alarm-overlay-title";
  return (
    <Modal
      onClose={() => onDismiss(alarm.ruleId)}
      size="xl"
      labelledBy={titleId}
      closeOnOverlay={false}
      initialFocus="dialog"
      overlayOpacity={0.7}
    >
      <div className="flex flex-col gap-4 border-t-4 border-danger p-5" data-alarm-rule={alarm.ruleId}>
        <header className="flex items-start gap-3">
          <span className="animate-pulse text-3xl text-danger" aria-hidden="true">
            ⚠
          </span>
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="flex items-center gap-2 text-sm font-semibold text-danger">
              {T.overlayCaption}
              {count > 1 && (
                <Badge tone="alert" title={T.overlayMoreTitle(count - 1)} data-testid="alarm-count">
                  1 / {count}
                </Badge>
              )}
            </span>
            <h2 id={titleId} className="truncate text-xl font-bold text-text">
              {alarm.ruleName}
            </h2>
          </div>
          <button
            type="button"
            aria-label={T.close}
            onClick={() => onDismiss(alarm.ruleId)}
            className="rounded px-2 text-2xl leading-none text-text-muted hover:text-text"
          >
            ×
          </button>
        </header>

        {soundFailed && (
          <p role="alert" className="rounded-lg bg-danger-tint px-3 py-2 text-sm font-medium text-danger">
            {T.soundFailed}
          </p>
        )}

        <div className="flex gap-3">
          <Figure label={T.matched}>
            <span className="text-2xl font-bold text-text">
              {found.length} <span className="text-sm font-normal text-text-muted">{T.consultationUnit}</span>
            </span>
          </Figure>
          <Figure label={T.oldest}>
            <span className={`text-2xl font-bold ${AGE_TEXT_CLASS[ageTone(oldest)]}`} data-testid="alarm-oldest">
              {oldest} <span className="text-sm font-normal">{T.minuteUnit}</span>
            </span>
          </Figure>
          <Figure label={T.triggeredAt}>
            <span className="text-2xl font-bold text-text">{clockText(alarm.triggeredAt)}</span>
            <span className="text-xs font-medium text-danger">
              {red}
              {T.redTriage}
            </span>
          </Figure>
        </div>

        <div className="flex max-h-[320px] flex-col gap-1.5 overflow-y-auto">
          {found.length === 0 ? (
            <p className="py-4 text-center text-sm text-text-muted">{T.noMatched}</p>
          ) : (
            found.map((c) => <ConsultationRow key={c.id} item={c} />)
          )}
        </div>

        <footer className="flex flex-wrap items-center gap-2">
          <span className="text-sm text-text-muted">{T.snoozeLabel}</span>
          {SNOOZE_MINUTES.map((m) => (
            <Button key={m} variant="secondary" onClick={() => onSnooze(alarm.ruleId, m)}>
              {T.snoozeButton(m)}
            </Button>
          ))}
          <span className="flex-1" />
          {count > 1 && (
            <Button variant="secondary" title={T.dismissAllTitle} onClick={onDismissAll}>
              {T.dismissAll}
            </Button>
          )}
          <Button variant="danger" onClick={() => onDismiss(alarm.ruleId)}>
            {T.understood}
          </Button>
        </footer>
      </div>
    </Modal>
  );
}
