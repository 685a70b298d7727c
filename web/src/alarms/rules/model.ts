// The rules editor's model: a new rule, condition defaults, the summary line, the schedule as the
// dialog edits it, and the number fields, which only ever hold values the native rule reader
// accepts (a value it rejects would make the save fail and the user's edit vanish).
import { NAMED_COLOURS } from "../../theme/colours";
import { DEFAULT_SOUND_ID } from "../sounds";
import { T } from "../texts";
import type { AlarmRules, Condition, ConditionOp, ConditionType, Rule, Schedule } from "../types";

export const NEW_RULE_COLOUR = "#4f8ef7";

export const PALETTE = NAMED_COLOURS;

export const CONDITION_TYPES: readonly { type: ConditionType; label: string }[] = [
  { type: "maxWait", label: "Bekleme" },
  { type: "accumulation", label: "Birikme" },
  { type: "department", label: "Birim" },
  { type: "priority", label: "Öncelik" },
];

export const OP_SYMBOL: Record<ConditionOp, string> = {
  gt: ">",
  gte: "≥",
  lt: "<",
  lte: "≤",
  eq: "=",
  neq: "≠",
  in: "listede",
  notIn: "listede değil",
};

/** The operators offered per type, in order; priority offers none and keeps its own. */
export const OPS_OF: Record<ConditionType, readonly ConditionOp[]> = {
  maxWait: ["gte", "gt", "lte", "lt"],
  accumulation: ["gte", "gt", "eq", "lte", "lt"],
  department: ["in", "notIn", "eq", "neq"],
  priority: [],
};

export function conditionDefaults(type: ConditionType): Condition {
  switch (type) {
    case "maxWait":
      return { type, op: "gte", value: 30 };
    case "accumulation":
      return { type, op: "gte", value: 3 };
    case "department":
      return { type, op: "in", value: [] };
    case "priority":
      return { type, op: "in", value: ["urgent"] };
  }
}

export interface IdSource {
  randomUUID?: () => string;
  now: () => number;
}

const defaultIds: IdSource = {
  // Custom schemes need not be secure contexts, where randomUUID is missing.
  randomUUID: typeof crypto !== "undefined" && crypto.randomUUID ? () => crypto.randomUUID() : undefined,
  now: () => Date.now(),
};

export function newRule(existing: number, ids: IdSource = defaultIds): Rule {
  return {
    id: ids.randomUUID ? ids.randomUUID() : "r_" + ids.now(),
    name: "Bildirim " + (existing + 1),
    enabled: true,
    conditions: [conditionDefaults("maxWait")],
    sound: DEFAULT_SOUND_ID,
    volume: 70,
    playMode: "once",
    periodicIntervalSec: 3,
    periodicCount: 5,
    showOverlay: true,
    color: NEW_RULE_COLOUR,
    schedule: { type: "always" },
  };
}

function conditionText(c: Condition): string {
  const op = OP_SYMBOL[c.op] ?? c.op;
  switch (c.type) {
    case "maxWait":
      return `Bekleme ${op} ${c.value} dk`;
    case "accumulation":
      return `Birikme ${op} ${c.value}`;
    case "department":
      return `Birim ${op} ${c.value.length ? c.value.join("/") : "—"}`;
    case "priority":
      return `Öncelik ${op} ${c.value.map((p) => (p === "urgent" ? "Acil" : "Normal")).join("/")}`;
  }
}

export function summaryLine(rule: Rule): string {
  if (rule.conditions.length === 0) return T.noConditions;
  const when = rule.schedule.type === "always" ? T.always : T.timed;
  return rule.conditions.map(conditionText).join(" · ") + " · " + when;
}

/** The dialog edits only "always" and time ranges: "after" runs to midnight, "before" from it. */
export function editableSchedule(s: Schedule): Schedule {
  if (s.type === "after") return { type: "timeRange", start: s.start, end: "00:00" };
  if (s.type === "before") return { type: "timeRange", start: "00:00", end: s.end };
  return s;
}

/** The copy the dialog edits. */
export function openForEdit(rule: Rule): Rule {
  return structuredClone({ ...rule, schedule: editableSchedule(rule.schedule) });
}

export function scheduleHint(s: Schedule): string {
  if (s.type === "always") return T.hintAlways;
  if (s.type === "timeRange" && s.start === s.end) return T.hintSame;
  return T.hintRange;
}

export const DEFAULT_RANGE: Schedule = { type: "timeRange", start: "08:00", end: "17:00" };

/** An emptied time field reads as midnight. */
export function timeValue(text: string): string {
  return text === "" ? "00:00" : text;
}

export const U32_MAX = 4_294_967_295;

function typed(text: string): number {
  return text.trim() === "" ? NaN : Number(text);
}

/** Minutes of waiting: the number typed, 0 when empty or not a finite number. */
export function waitValue(text: string): number {
  const n = typed(text);
  return Number.isFinite(n) ? n : 0;
}

/** A whole number the native reader takes as unsigned 32-bit: the whole part, within 0..2³²−1,
 *  0 when empty or not a number. Used for the accumulation value and the repeat count. */
export function wholeValue(text: string): number {
  const n = typed(text);
  if (Number.isNaN(n)) return 0;
  return Math.min(U32_MAX, Math.max(0, Math.trunc(n)));
}

/** The repeat interval: at least 0.5, 3 when empty, not a number or beyond a 32-bit float. */
export function intervalValue(text: string): number {
  const n = typed(text);
  if (!Number.isFinite(n) || !Number.isFinite(Math.fround(n))) return 3;
  return Math.max(0.5, n);
}

/** Replaces the rule with the same id in place, or appends a new one. */
export function withRule(doc: AlarmRules, rule: Rule): AlarmRules {
  const i = doc.rules.findIndex((r) => r.id === rule.id);
  if (i < 0) return { rules: [...doc.rules, rule] };
  return { rules: doc.rules.map((r, j) => (j === i ? rule : r)) };
}

export function withoutRule(doc: AlarmRules, id: string): AlarmRules {
  return { rules: doc.rules.filter((r) => r.id !== id) };
}

/** Moves the dragged rule to the target's position; the others shift. */
export function moved(doc: AlarmRules, fromId: string, toId: string): AlarmRules {
  const from = doc.rules.findIndex((r) => r.id === fromId);
  const to = doc.rules.findIndex((r) => r.id === toId);
  if (from < 0 || to < 0 || from === to) return doc;
  const rules = [...doc.rules];
  const [rule] = rules.splice(from, 1);
  rules.splice(to, 0, rule);
  return { rules };
}

export function canSave(rule: Rule): boolean {
  return rule.name.trim() !== "" && rule.conditions.length > 0;
}
