// The alarm rules and the alarm state as the native side reads and writes them (the state is an
// event payload, so its types stand beside the event table).

export type PlayMode = "once" | "periodic" | "silent";

export type ConditionOp = "gt" | "gte" | "lt" | "lte" | "eq" | "neq" | "in" | "notIn";

export type Condition =
  | { type: "maxWait"; op: ConditionOp; value: number }
  | { type: "accumulation"; op: ConditionOp; value: number }
  | { type: "department"; op: ConditionOp; value: string[] }
  | { type: "priority"; op: ConditionOp; value: string[] };

export type ConditionType = Condition["type"];

export type Schedule =
  | { type: "always" }
  | { type: "timeRange"; start: string; end: string }
  | { type: "after"; start: string }
  | { type: "before"; end: string };

export interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  conditions: Condition[];
  sound: string;
  volume: number;
  playMode: PlayMode;
  periodicIntervalSec: number;
  periodicCount: number;
  showOverlay: boolean;
  color: string;
  schedule: Schedule;
}

export interface AlarmRules {
  rules: Rule[];
}

export type { ActiveAlarm, AlarmState, SnoozedAlarm } from "../shell/payloads";

export type AlarmStatus = "active" | "snoozed" | "idle";

/** The sound settings of a rule that the player needs. */
export interface SoundSettings {
  soundId: string;
  volume?: number;
  playMode?: PlayMode;
  periodicIntervalSec?: number;
  periodicCount?: number;
}
