// The snoozed alarms with the time left, each with a way to end its snooze.
import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { clockText } from "../host";
import { T } from "../texts";
import type { SnoozedAlarm } from "../types";

export const SNOOZE_REFRESH_MS = 30_000;

/** Whole minutes left until the end, rounded up, never below 0. */
export function minutesLeft(snoozeUntil: string, now: number): number {
  const end = Date.parse(snoozeUntil);
  if (Number.isNaN(end)) return 0;
  return Math.max(0, Math.ceil((end - now) / 60_000));
}

export function snoozeLine(s: SnoozedAlarm, now: number): string {
  return clockText(s.snoozeUntil) + T.snoozedUntil + minutesLeft(s.snoozeUntil, now) + " dk";
}

export function SnoozedAlarmsPanel({
  snoozed,
  onCancel,
}: {
  snoozed: readonly SnoozedAlarm[];
  onCancel: (ruleId: string) => void;
}) {
  const [now, setNow] = useState(() => Date.now());
  const any = snoozed.length > 0;
  useEffect(() => {
    if (!any) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), SNOOZE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [any]);
  if (!any) return null;
  return (
    <section className="flex flex-col gap-2" aria-labelledby="snoozed-alarms-title">
      <h2 id="snoozed-alarms-title" className="text-sm font-semibold text-text">
        {T.snoozedTitle} <span className="font-normal text-text-muted">{snoozed.length}</span>
      </h2>
      <ul className="flex flex-col gap-1.5">
        {snoozed.map((s) => (
          <li
            key={s.ruleId}
            data-snoozed-rule={s.ruleId}
            className="flex items-center gap-2 rounded-lg border border-border bg-bg px-2 py-1.5"
          >
            <span className="text-text-muted opacity-60" aria-hidden="true">
              🔔
            </span>
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="truncate text-sm font-medium text-text">{s.ruleName}</span>
              <span className="text-xs text-text-muted">{snoozeLine(s, now)}</span>
            </span>
            <Button
              variant="secondary"
              className="px-2! py-1! text-xs"
              title={T.cancelSnoozeTitle}
              onClick={() => onCancel(s.ruleId)}
            >
              {T.cancelSnooze}
            </Button>
          </li>
        ))}
      </ul>
    </section>
  );
}
