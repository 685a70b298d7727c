import { describe, expect, it } from "vitest";
import {
  alarmStatus,
  newActivations,
  overlayAlarms,
  rememberTriggers,
  ringingAlarm,
  ringingKey,
  soundSettings,
  statusBadge,
  statusLine,
} from "./logic";
import { build_trigger_meta, encryptedPayload, type AlarmConsultation } from "./notification";
import { newRule } from "./rules/model";
import type { ActiveAlarm, AlarmRules, AlarmState, Rule } from "./types";

const ids = { now: () => 0 };
function rule(id: string, fields: Partial<Rule> = {}): Rule {
  return { ...newRule(0, ids), id, name: "Kural " + id, ...fields };
}
function alarm(ruleId: string, triggeredAt = "2026-12-15T01:00:00Z", consultationIds: string[] = []): ActiveAlarm {
  return { ruleId, ruleName: "Kural " + ruleId, triggeredAt, consultationIds };
}
const state = (active: ActiveAlarm[], snoozed: AlarmState["snoozed"] = []): AlarmState => ({ active, snoozed });

describe("which alarm rings and which is shown", () => {
  it("rings rule 1 without a window and shows alarm 2 alone", () => {
    const rules: AlarmRules = {
      rules: [rule("1", { showOverlay: false, sound: "tek-bip" }), rule("2", { sound: "uzun-bip" })],
    };
    const s = state([alarm("1"), alarm("2")]);
    const ringing = ringingAlarm(s, rules)!;
    expect(soundSettings(ringing.rule).soundId).toBe("tek-bip");
    expect(overlayAlarms(s, rules).map((a) => a.ruleId)).toEqual(["2"]);
  });

  it("shows three window alarms from the first; an unknown rule counts as one", () => {
    const rules: AlarmRules = { rules: [rule("a"), rule("b")] };
    const s = state([alarm("a"), alarm("gone"), alarm("b")]);
    expect(overlayAlarms(s, rules).map((a) => a.ruleId)).toEqual(["a", "gone", "b"]);
  });

  it("rings nothing when the first alarm's rule is not found", () => {
    expect(ringingAlarm(state([alarm("gone"), alarm("a")]), { rules: [rule("a")] })).toBeNull();
    expect(ringingAlarm(state([]), { rules: [rule("a")] })).toBeNull();
  });

  it("plays the default sound for an empty one, with the rule's settings", () => {
    const r = rule("a", { sound: "", volume: 40, playMode: "periodic", periodicIntervalSec: 2.5, periodicCount: 7 });
    expect(soundSettings(r)).toEqual({
      soundId: "klasik-alarm",
      volume: 40,
      playMode: "periodic",
      periodicIntervalSec: 2.5,
      periodicCount: 7,
    });
  });

  it.each([
    ["the same alarm again", (r: Rule, a: ActiveAlarm) => [r, a], false],
    [
      "another rule id",
      (r: Rule, a: ActiveAlarm) => [
        { ...r, id: "z" },
        { ...a, ruleId: "z" },
      ],
      true,
    ],
    ["a new trigger time", (r: Rule, a: ActiveAlarm) => [r, { ...a, triggeredAt: "2026-12-15T02:00:00Z" }], true],
    ["a changed rule", (r: Rule, a: ActiveAlarm) => [{ ...r, volume: 20 }, a], true],
    ["other consultations only", (r: Rule, a: ActiveAlarm) => [r, { ...a, consultationIds: ["k9"] }], false],
  ] as [string, (r: Rule, a: ActiveAlarm) => [Rule, ActiveAlarm], boolean][])(
    "restarts the sound on %s: %s",
    (_what, change, restarts) => {
      const r = rule("a");
      const a = alarm("a");
      const [r2, a2] = change(r, a);
      const before = ringingKey({ alarm: a, rule: r });
      const after = ringingKey({ alarm: a2, rule: r2 });
      expect(before !== after).toBe(restarts);
    },
  );
});

describe("status lines and header badges", () => {
  const snoozedEntry = { ...alarm("a"), snoozeUntil: "2026-12-15T01:10:00Z" };
  it.each([
    ["idle", state([alarm("a")]), "active", { message: "Alarm tetiklendi: Kural a", severity: "alarm" }, "ALARM AKTİF"],
    ["active", state([], [snoozedEntry]), "snoozed", { message: "Alarm ertelendi", severity: "warning" }, "Ertelendi"],
    ["snoozed", state([]), "idle", { message: "Alarm temizlendi", severity: "success" }, null],
    ["active", state([]), "idle", { message: "Alarm temizlendi", severity: "success" }, null],
    ["idle", state([]), "idle", null, null],
    ["active", state([alarm("b")]), "active", null, "ALARM AKTİF"],
  ] as const)("from %s to %s", (previous, next, status, line, badge) => {
    expect(alarmStatus(next)).toBe(status);
    expect(statusLine(previous, alarmStatus(next), next)).toEqual(line);
    expect(statusBadge(alarmStatus(next))).toBe(badge);
  });
});

describe("new activations", () => {
  it("are alarms whose trigger time differs from the previous event's", () => {
    let remembered = new Map<string, string>();
    const first = state([alarm("a", "t1"), alarm("b", "t1")]);
    expect(newActivations(remembered, first).map((a) => a.ruleId)).toEqual(["a", "b"]);
    remembered = rememberTriggers(first);
    const same = state([alarm("a", "t1"), alarm("b", "t1"), alarm("c", "t2")]);
    expect(newActivations(remembered, same).map((a) => a.ruleId)).toEqual(["c"]);
    remembered = rememberTriggers(same);
    // A rule that left and comes back with its old time counts as new: only the last event counts.
    remembered = rememberTriggers(state([alarm("a", "t1")]));
    expect(newActivations(remembered, same).map((a) => a.ruleId)).toEqual(["b", "c"]);
  });
});

describe("trigger meta", () => {
  const c = (id: string, fields: Partial<AlarmConsultation> = {}): AlarmConsultation => ({
    id,
    department: "Kardiyoloji",
    priority: "urgent",
    ageMinutes: 0,
    triage: "",
    ...fields,
  });

  it.each([
    [
      "two urgent of one department, the older waiting 45 minutes",
      [c("k1", { ageMinutes: 12 }), c("k2", { ageMinutes: 45 })],
      {
        ruleName: "R",
        consultationCount: 2,
        departments: ["Kardiyoloji"],
        priorityCounts: { urgent: 2 },
        maxWaitMinutes: 45,
      },
    ],
    [
      "two urgent that have waited less than a minute",
      [c("k1"), c("k2")],
      { ruleName: "R", consultationCount: 2, departments: ["Kardiyoloji"], priorityCounts: { urgent: 2 } },
    ],
    [
      "mixed departments, sorted, an empty one left out, normal counting the rest",
      [
        c("k1", { department: "Nöroloji", priority: "normal", ageMinutes: 5 }),
        c("k2", { department: "", priority: "weird", ageMinutes: 3 }),
        c("k3", { department: "Dahiliye", priority: "urgent", ageMinutes: 1 }),
      ],
      {
        ruleName: "R",
        consultationCount: 3,
        departments: ["Dahiliye", "Nöroloji"],
        priorityCounts: { urgent: 1, normal: 2 },
        maxWaitMinutes: 5,
      },
    ],
    ["none found in the list", [], { ruleName: "R", consultationCount: 0 }],
  ])("%s", (_name, found, expected) => {
    const list = [...found, c("other", { department: "Üroloji", ageMinutes: 300 })];
    const a: ActiveAlarm = { ...alarm("r"), ruleName: "R", consultationIds: [...found.map((x) => x.id), "missing"] };
    const meta = build_trigger_meta(a, list);
    expect(meta).toEqual(expected);
    expect(Object.keys(meta)).toEqual(Object.keys(expected));
  });
});

describe("encryptedPayload", () => {
  it("is base64 of the UTF-8 JSON in key order, Turkish letters kept", () => {
    const a: ActiveAlarm = {
      consultationIds: ["k1", "k2"],
      triggeredAt: "2026-12-15T01:02:03.456Z",
      ruleName: "Acil — İğneşçü ĞÖ",
      ruleId: "r-1",
    };
    const bytes = Uint8Array.from(atob(encryptedPayload(a)), (ch) => ch.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(
      '{"ruleId":"r-1","ruleName":"Acil — İğneşçü ĞÖ","triggeredAt":"2026-12-15T01:02:03.456Z","consultationIds":["k1","k2"]}',
    );
  });
});
