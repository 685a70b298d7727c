// When a rule may fire: always, or within a daily range of hours and minutes.
import { TimeField } from "../../components/Field";
import { T } from "../texts";
import type { Schedule } from "../types";
import { INLINE_FIELD } from "./AlarmConditionEditor";
import { DEFAULT_RANGE, scheduleHint, timeValue } from "./model";

const INLINE = INLINE_FIELD + " w-auto";

export function AlarmScheduleEditor({ schedule, onChange }: { schedule: Schedule; onChange: (s: Schedule) => void }) {
  const range = schedule.type === "timeRange" ? schedule : null;
  const choice = (label: string, on: boolean, pick: () => void) => (
    <label className="flex items-center gap-1.5 text-sm text-text">
      <input type="radio" name="alarm-schedule" checked={on} onChange={pick} />
      {label}
    </label>
  );
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold text-text">{T.schedule}</h3>
      <div className="flex flex-wrap items-center gap-4">
        {choice(T.scheduleAlways, schedule.type === "always", () => onChange({ type: "always" }))}
        {choice(T.scheduleRange, range !== null, () => onChange(DEFAULT_RANGE))}
        {range && (
          <span className="flex items-center gap-2">
            <TimeField
              aria-label={T.rangeStart}
              className={INLINE + " tabular-nums"}
              value={range.start}
              empty={timeValue("")}
              onChange={(start) => onChange({ ...range, start })}
            />
            <span className="text-text-muted">→</span>
            <TimeField
              aria-label={T.rangeEnd}
              className={INLINE + " tabular-nums"}
              value={range.end}
              empty={timeValue("")}
              onChange={(end) => onChange({ ...range, end })}
            />
          </span>
        )}
      </div>
      <p className="text-xs text-text-muted">{scheduleHint(schedule)}</p>
    </section>
  );
}
