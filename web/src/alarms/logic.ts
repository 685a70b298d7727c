// Which alarm rings, which one the alarm window shows, the module's alarm status and its
// event-log lines, and which alarms of an event are new activations.
import type { EventSeverity } from "./host";
import { DEFAULT_SOUND_ID } from "./sounds";
import { T } from "./texts";
import type { ActiveAlarm, AlarmRules, AlarmState, AlarmStatus, Rule, SoundSettings } from "./types";

export function alarmStatus(state: AlarmState): AlarmStatus {
  if (state.active.length > 0) return "active";
  if (state.snoozed.length > 0) return "snoozed";
  return "idle";
}

function ruleOf(rules: AlarmRules, id: string): Rule | undefined {
  return rules.rules.find((r) => r.id === id);
}

/** The first active alarm with its rule; none when nothing fires or its rule is unknown. */
export function ringingAlarm(state: AlarmState, rules: AlarmRules): { alarm: ActiveAlarm; rule: Rule } | null {
  const alarm = state.active[0];
  if (!alarm) return null;
  const rule = ruleOf(rules, alarm.ruleId);
  return rule ? { alarm, rule } : null;
}

export function soundSettings(rule: Rule): SoundSettings {
  return {
    soundId: rule.sound || DEFAULT_SOUND_ID,
    volume: rule.volume,
    playMode: rule.playMode,
    periodicIntervalSec: rule.periodicIntervalSec,
    periodicCount: rule.periodicCount,
  };
}

/** What restarts the sound: the first alarm's rule id and trigger time, and its rule's settings. */
export function ringingKey(ringing: { alarm: ActiveAlarm; rule: Rule } | null): string {
  if (!ringing) return "";
  return JSON.stringify([ringing.alarm.ruleId, ringing.alarm.triggeredAt, ringing.rule]);
}

/** The alarms the window shows: those whose rule wants the window, or whose rule is unknown. */
export function overlayAlarms(state: AlarmState, rules: AlarmRules): ActiveAlarm[] {
  return state.active.filter((a) => ruleOf(rules, a.ruleId)?.showOverlay !== false);
}

export interface LogLine {
  message: string;
  severity: EventSeverity;
}

/** The event-log line of a change of status, if any. */
export function statusLine(previous: AlarmStatus, next: AlarmStatus, state: AlarmState): LogLine | null {
  if (previous === next) return null;
  if (next === "active") return { message: T.triggered(state.active[0].ruleName), severity: "alarm" };
  if (next === "snoozed") return { message: T.snoozedLine, severity: "warning" };
  return { message: T.cleared, severity: "success" };
}

export function statusBadge(status: AlarmStatus): string | null {
  if (status === "active") return T.badgeActive;
  if (status === "snoozed") return T.badgeSnoozed;
  return null;
}

/** The alarms of an event whose trigger time differs from the one remembered for their rule. */
export function newActivations(remembered: ReadonlyMap<string, string>, state: AlarmState): ActiveAlarm[] {
  return state.active.filter((a) => remembered.get(a.ruleId) !== a.triggeredAt);
}

/** The map an event leaves behind: its own alarms only. */
export function rememberTriggers(state: AlarmState): Map<string, string> {
  return new Map(state.active.map((a) => [a.ruleId, a.triggeredAt]));
}
