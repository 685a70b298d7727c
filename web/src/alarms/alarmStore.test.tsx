// The alarm store and hook against a fake shell, and the cloud notifications they post to the
// stand-in cloud service over real HTTP on 127.0.0.1.
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { cloud_request, setBaseUrl, setTokens, type StoredAuthTokens } from "../cloud/client";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import { useStorageUser } from "../lib/storageUserStore";
import { useEventLog } from "../consultation/eventLogStore";
import { useConsultationStore } from "../consultation/consultationStore";
import type { ConsultationView } from "../consultation/types";
import { events } from "../shell/events";
import { newRule } from "./rules/model";
import { dismiss, latestRules, snooze, updateRules, useAlarms, useAlarmStore, useEditedRules } from "./alarmStore";
import type { ActiveAlarm, AlarmRules, AlarmState } from "./types";

let standin: Standin;
let fake: FakeControl;

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});

beforeEach(async () => {
  await control_api(standin, "POST", "/__control/reset");
  setBaseUrl(standin.url);
  const r = await cloud_request<{ tokens: StoredAuthTokens }>("auth.login", SEED_USER);
  setTokens(r.tokens);
  await control_api(standin, "DELETE", "/__control/requests");
  fake = installFakeBridge({
    commands: {
      alarm_get_state: { value: { active: [], snoozed: [] } },
      alarm_get_rules: { value: { rules: [] } },
    },
  });
});

const posted = async () =>
  ((await control_api(standin, "GET", "/__control/requests?op=notifications.create")).items as any[]).map(
    (r) => r.body,
  );
const ruleIdsPosted = async () =>
  (await posted()).map(
    (b) =>
      JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(b.encryptedPayload), (c) => c.charCodeAt(0)))).ruleId,
  );

function alarm(ruleId: string, triggeredAt: string, consultationIds: string[] = []): ActiveAlarm {
  return { ruleId, ruleName: "Kural " + ruleId, triggeredAt, consultationIds };
}
const state = (...active: ActiveAlarm[]): AlarmState => ({ active, snoozed: [] });

async function mounted() {
  const hook = renderHook(() => useAlarms());
  await waitFor(() => expect(fake.listenerCount(events.alarmState)).toBe(1));
  await waitFor(() => expect(fake.callsOf("alarm_get_rules")).toHaveLength(1));
  return hook;
}

describe("useAlarms", () => {
  it("loads state and rules at mount, and a failed load is only logged", async () => {
    const rules: AlarmRules = { rules: [newRule(0)] };
    fake.respond("alarm_get_rules", { value: rules });
    fake.respond("alarm_get_state", { value: state(alarm("x", "t0")) });
    const { result } = await mounted();
    await waitFor(() => expect(result.current.rules).toEqual(rules));
    expect(result.current.state).toEqual(state(alarm("x", "t0")));

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    useAlarmStore.getState().reset();
    fake.respond("alarm_get_state", { error: "kapalı" });
    renderHook(() => useAlarms());
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[alarm] ilk yükleme başarısız", "kapalı"));
    expect(useAlarmStore.getState().state).toEqual({ active: [], snoozed: [] });
  });

  it("reads the rules again once the native side serves another storage user", async () => {
    fake.respond("alarm_get_rules", { value: { rules: [] } });
    const { result } = await mounted();
    const mine: AlarmRules = { rules: [{ ...newRule(0), id: "mine" }] };
    fake.respond("alarm_get_rules", { value: mine });
    act(() => useStorageUser.getState().set("dr-a"));
    await waitFor(() => expect(result.current.rules).toEqual(mine));
    expect(fake.callsOf("alarm_get_rules")).toHaveLength(2);
  });

  it("posts one notification per new activation, by the previous event only", async () => {
    // The initial load lists an alarm: nothing is posted for it until an event names it.
    fake.respond("alarm_get_state", { value: state(alarm("a", "t1")) });
    fake.respond("alarm_snooze", { value: state(alarm("z", "t9")) });
    await mounted();

    const steps: [string, AlarmState | null, string[]][] = [
      ["the first event posts every alarm it lists", state(alarm("a", "t1"), alarm("b", "t1")), ["a", "b"]],
      ["the same trigger times post nothing", state(alarm("a", "t1"), alarm("b", "t1")), []],
      ["a command result posts nothing", null, []],
      ["a new rule posts only itself", state(alarm("a", "t1"), alarm("b", "t1"), alarm("c", "t2")), ["c"]],
      ["a renewed trigger posts again", state(alarm("a", "t3"), alarm("b", "t1"), alarm("c", "t2")), ["a"]],
    ];
    const expected: string[] = [];
    let last = state();
    for (const [what, event, posts] of steps) {
      if (event) act(() => fake.fire(events.alarmState, event));
      else await act(() => snooze("z", 5));
      last = event ?? last;
      expected.push(...posts);
      // A marker event proves every earlier post has gone out before the count is read.
      const marker = "m-" + expected.length;
      act(() => fake.fire(events.alarmState, state(...last.active, alarm(marker, marker))));
      expected.push(marker);
      await waitFor(async () => expect((await ruleIdsPosted()).length).toBe(expected.length));
      expect(new Set(await ruleIdsPosted()), what).toEqual(new Set(expected));
      // Back to the step's alarms without the marker (their times are unchanged: no post).
      act(() => fake.fire(events.alarmState, last));
    }
  });

  it("posts the body the cloud expects, with the list's figures", async () => {
    const items = [
      { id: "k1", department: "Kardiyoloji", priority: "urgent", ageMinutes: 41, triage: "Kırmızı" },
      { id: "k2", department: "Kardiyoloji", priority: "urgent", ageMinutes: 7, triage: "" },
    ] as ConsultationView[];
    useConsultationStore.getState().setItems(items);
    await mounted();
    const a = { ...alarm("r1", "2026-12-15T01:02:03.456Z", ["k1", "k2"]), ruleName: "Çocuk Acil — Şüpheli" };
    act(() => fake.fire(events.alarmState, state(a)));
    await waitFor(async () => expect(await posted()).toHaveLength(1));
    const [body] = await posted();
    expect(Object.keys(body)).toEqual(["kind", "encryptedPayload", "sendMail", "triggerMeta"]);
    expect(body).toMatchObject({
      kind: "alarm.consultation",
      sendMail: true,
      triggerMeta: {
        ruleName: "Çocuk Acil — Şüpheli",
        consultationCount: 2,
        departments: ["Kardiyoloji"],
        priorityCounts: { urgent: 2 },
        maxWaitMinutes: 41,
      },
    });
  });

  it("only logs a failed post", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setTokens(null);
    await mounted();
    act(() => fake.fire(events.alarmState, state(alarm("a", "t1"))));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[alarm] cloud dispatch fail:", expect.anything()));
    expect(useAlarmStore.getState().state).toEqual(state(alarm("a", "t1")));
  });

  it("stores each command's result; a failed command keeps the state", async () => {
    await mounted();
    fake.respond("alarm_dismiss", { value: state(alarm("b", "t2")) });
    await act(() => dismiss("a"));
    expect(fake.callsOf("alarm_dismiss")[0].args).toEqual({ ruleId: "a" });
    expect(useAlarmStore.getState().state).toEqual(state(alarm("b", "t2")));
    fake.respond("alarm_snooze", { error: "süre geçersiz" });
    await expect(snooze("b", 10)).rejects.toBe("süre geçersiz");
    expect(useAlarmStore.getState().state).toEqual(state(alarm("b", "t2")));
    expect(useEventLog.getState().entries).toEqual([]);
    fake.respond("alarm_snooze", { value: state() });
    await act(() => snooze("b", 10));
    expect(fake.callsOf("alarm_snooze").at(-1)!.args).toEqual({ ruleId: "b", minutes: 10 });
    expect(useEventLog.getState().entries.map((e) => [e.message, e.severity])).toEqual([
      ["10 dakika ertelendi", "info"],
    ]);
  });
});

describe("updateRules", () => {
  const r1 = { ...newRule(0), id: "r1" };
  const r2 = { ...newRule(1), id: "r2" };

  it("saves quick changes one after another, each built on the last one asked for", async () => {
    useAlarmStore.getState().setRules({ rules: [r1, r2] });
    const { result } = renderHook(() => useEditedRules());
    const held = fake.defer("alarm_set_rules");
    fake.respond("alarm_set_rules", { value: null });

    // Two switches in a row: the second builds on the first, which has not been saved yet.
    const first = { rules: [{ ...r1, enabled: false }, r2] };
    let p1!: Promise<void>;
    act(() => {
      p1 = updateRules(first);
    });
    expect(result.current).toEqual(first);
    const second = { rules: [latestRules().rules[0], { ...r2, enabled: false }] };
    let p2!: Promise<void>;
    act(() => {
      p2 = updateRules(second);
    });
    await waitFor(() => expect(fake.callsOf("alarm_set_rules")).toHaveLength(1));
    expect(useAlarmStore.getState().rules).toEqual({ rules: [r1, r2] });

    held.resolve(null);
    await act(() => Promise.all([p1, p2]));
    expect(fake.callsOf("alarm_set_rules").map((c) => c.args)).toEqual([{ rules: first }, { rules: second }]);
    expect(useAlarmStore.getState().rules).toEqual(second);
    expect(result.current).toEqual(second);
  });

  it("keeps the stored rules on a failed save and says so in the event log", async () => {
    useAlarmStore.getState().setRules({ rules: [r1] });
    fake.respond("alarm_set_rules", { error: "Permission denied" });
    const { result } = renderHook(() => useEditedRules());
    await act(() => expect(updateRules({ rules: [r1, r2] })).rejects.toBe("Permission denied"));
    expect(useAlarmStore.getState().rules).toEqual({ rules: [r1] });
    expect(result.current).toEqual({ rules: [r1] });
    expect(useEventLog.getState().entries.map((e) => [e.message, e.severity])).toEqual([
      ["Bildirim kuralları kaydedilemedi: Permission denied", "warning"],
    ]);
  });
});
