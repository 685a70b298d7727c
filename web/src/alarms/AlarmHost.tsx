// The alarm parts the consultation module hosts: one `AlarmHost` (state, sound, alarm window and
// the alarm lines of the event log), the header badges and the side column.
import { useEffect, useRef } from "react";
import { AlarmOverlay } from "./AlarmOverlay";
import { log_event, refresh_consultations, useConsultationStore } from "./host";
import { alarm_status, ringing_alarm, ringing_key, sound_settings, status_badge, status_line } from "./logic";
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
} from "./store";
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
  const { play, stop } = useAlarmSound();

  const ringing = ringing_alarm(state, rules);
  const key = ringing_key(ringing);
  const latest = useRef(ringing);
  latest.current = ringing;
  useEffect(() => {
    const now = latest.current;
    if (now) play(sound_settings(now.rule));
    else stop();
  }, [key, play, stop]);

  const status = alarm_status(state);
  const previous = useRef<AlarmStatus>("idle");
  const latestState = useRef(state);
  latestState.current = state;
  useEffect(() => {
    const line = status_line(previous.current, status, latestState.current);
    previous.current = status;
    if (line) log_event(line.message, line.severity);
  }, [status]);

  return (
    <AlarmOverlay
      state={state}
      rules={rules}
      items={items}
      onDismiss={(ruleId) => quietly(dismiss(ruleId).then(refresh_consultations))}
      onDismissAll={() => quietly(dismissAll().then(refresh_consultations))}
      onSnooze={(ruleId, minutes) => quietly(snooze(ruleId, minutes))}
    />
  );
}

export function AlarmHeaderBadges() {
  const badge = status_badge(alarm_status(useAlarmState()));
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
        onCancel={(ruleId) => quietly(cancelSnooze(ruleId).then(() => log_event(T.snoozeCancelled, "info")))}
      />
    </div>
  );
}
