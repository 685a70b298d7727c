// The alarm parts the consultation module hosts: one `AlarmHost` (state, sound, alarm window and
// the alarm lines of the event log), the header badges and the side column.
import { useEffect, useRef } from "react";
import { AlarmOverlay } from "./AlarmOverlay";
import { logEvent, refreshConsultations, useConsultationStore } from "./host";
import { alarmStatus, ringingAlarm, ringingKey, soundSettings, statusBadge, statusLine } from "./logic";
import { useAlarmSound } from "./player";
import { AlarmRulesEditor } from "./rules/AlarmRulesEditor";
import { SnoozedAlarmsPanel } from "./rules/SnoozedAlarmsPanel";
import {
  cancelSnooze,
  dismiss,
  dismissAll,
  snooze,
  updateRules,
  useAlarms,
  useAlarmState,
  useEditedRules,
} from "./alarmStore";
import { T } from "./texts";
import type { AlarmStatus } from "./types";
import { Badge } from "../components/Badge";

// A failed command has already been written to the call log by the command wrapper; the store
// keeps its previous value.
const quietly = (p: Promise<unknown>) => void p.catch(() => {});

/** Rings the first active alarm, logs status changes and shows the alarm window. */
export function AlarmHost() {
  const { state, rules } = useAlarms();
  const items = useConsultationStore((s) => s.items);
  const { play, stop, failed } = useAlarmSound();

  const ringing = ringingAlarm(state, rules);
  const key = ringingKey(ringing);
  const latest = useRef(ringing);
  latest.current = ringing;
  useEffect(() => {
    const now = latest.current;
    if (now) play(soundSettings(now.rule));
    else stop();
  }, [key, play, stop]);

  const status = alarmStatus(state);
  const previous = useRef<AlarmStatus>("idle");
  const latestState = useRef(state);
  latestState.current = state;
  useEffect(() => {
    const line = statusLine(previous.current, status, latestState.current);
    previous.current = status;
    if (line) logEvent(line.message, line.severity);
  }, [status]);

  return (
    <AlarmOverlay
      state={state}
      rules={rules}
      items={items}
      soundFailed={failed}
      onDismiss={(ruleId) => quietly(dismiss(ruleId).then(refreshConsultations))}
      onDismissAll={() => quietly(dismissAll().then(refreshConsultations))}
      onSnooze={(ruleId, minutes) => quietly(snooze(ruleId, minutes))}
    />
  );
}

export function AlarmHeaderBadges() {
  const badge = statusBadge(alarmStatus(useAlarmState()));
  if (!badge) return null;
  const active = badge === T.badgeActive;
  return (
    <Badge
      data-testid="alarm-badge"
      tone={active ? "alert" : "warning"}
      className={`font-bold ${active ? "animate-pulse" : ""}`}
    >
      {badge}
    </Badge>
  );
}

export function AlarmSideColumn() {
  const state = useAlarmState();
  const rules = useEditedRules();
  const activeIds = new Set(state.active.map((a) => a.ruleId));
  return (
    <div className="flex flex-col gap-4">
      <AlarmRulesEditor rules={rules} activeIds={activeIds} onUpdate={updateRules} />
      <SnoozedAlarmsPanel
        snoozed={state.snoozed}
        onCancel={(ruleId) => quietly(cancelSnooze(ruleId).then(() => logEvent(T.snoozeCancelled, "info")))}
      />
    </div>
  );
}
