// The module's stores, the event log and the text helpers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  copyLine,
  EVENT_LOG_PANEL_KEY,
  makeEntry,
  readPanelSettings,
  useEventLog,
  writePanelSettings,
} from "./eventLogStore";
import { ageTone, intervalText, sortByWaiting, triageColour, waitingText } from "./format";
import { consultation } from "../../test/consultationFixtures";
import {
  clampInterval,
  NIGHT_DUTY_KEY,
  nightDutyKey,
  pendingCount,
  TRACKER_KEY,
  useConsultationStore,
  useNightDutySettings,
  useTrackerSettings,
} from "./consultationStore";

beforeEach(() => {});

afterEach(() => {
  vi.useRealTimers();
});

describe("interval setter", () => {
  it.each([
    [7, 15],
    [0.4, 60],
    [Number.NaN, 60],
    [700, 600],
    [14.6, 15],
    [90.4, 90],
    [-30, 15],
    [Number.POSITIVE_INFINITY, 60],
  ])("%s stores %s", (given, stored) => {
    expect(clampInterval(given)).toBe(stored);
    useTrackerSettings.getState().setIntervalSecs(given);
    expect(useTrackerSettings.getState().intervalSecs).toBe(stored);
  });

  it("is kept in browser storage under its key", () => {
    useTrackerSettings.getState().setIntervalSecs(120);
    useTrackerSettings.getState().setEnabled(false);
    expect(JSON.parse(localStorage.getItem(TRACKER_KEY)!).state).toEqual({ enabled: false, intervalSecs: 120 });
  });

  it.each([
    [
      "an older short interval is read as stored",
      { enabled: false, intervalSecs: 7 },
      { enabled: false, intervalSecs: 7 },
    ],
    ["spoiled fields keep their defaults", { enabled: "yes", intervalSecs: "60" }, { enabled: true, intervalSecs: 60 }],
    ["a non-object value gives the defaults", 5, { enabled: true, intervalSecs: 60 }],
  ])("rehydrating: %s", async (_name, state, want) => {
    localStorage.setItem(TRACKER_KEY, JSON.stringify({ state, version: 0 }));
    await useTrackerSettings.persist.rehydrate();
    expect({
      enabled: useTrackerSettings.getState().enabled,
      intervalSecs: useTrackerSettings.getState().intervalSecs,
    }).toEqual(want);
  });
});

describe("night duty", () => {
  beforeEach(() => {
    localStorage.clear();
    useNightDutySettings.getState().reset();
  });
  const duty = () => useNightDutySettings.getState();
  const stored = (userId: string) => JSON.parse(localStorage.getItem(nightDutyKey(userId))!);

  it("is each doctor's own: a change of doctor neither overwrites the one who left nor lends it", () => {
    duty().forDoctor("dr-a");
    duty().setEnabled(true);
    expect(stored("dr-a")).toEqual({ state: { enabled: true }, version: 0 });

    duty().forDoctor("dr-b");
    expect(duty()).toMatchObject({ userId: "dr-b", enabled: false });
    duty().forDoctor(null);
    expect(duty()).toMatchObject({ userId: null, enabled: false });
    duty().setEnabled(true);
    duty().setEnabled(false);
    duty().forDoctor("dr-a");
    expect(duty()).toMatchObject({ userId: "dr-a", enabled: true });
    expect(stored("dr-a").state).toEqual({ enabled: true });
    expect(localStorage.getItem(nightDutyKey("dr-b"))).toBeNull();
    expect(localStorage.getItem(NIGHT_DUTY_KEY)).toBeNull();

    duty().forDoctor("dr-b");
    duty().setEnabled(true);
    duty().forDoctor("dr-a");
    duty().setEnabled(false);
    duty().forDoctor("dr-b");
    expect(duty().enabled).toBe(true);
  });

  it.each([
    ["a spoiled value reads as off", { state: { enabled: "yes" }, version: 0 }, false],
    ["a non-object value reads as off", 5, false],
    ["a stored switch reads as stored", { state: { enabled: true }, version: 0 }, true],
  ])("%s", (_name, value, want) => {
    localStorage.setItem(nightDutyKey("dr-a"), JSON.stringify(value));
    duty().forDoctor("dr-a");
    expect(duty().enabled).toBe(want);
  });

  it("the one device value of an earlier version goes to the first doctor served, and to nobody else", () => {
    localStorage.setItem(NIGHT_DUTY_KEY, JSON.stringify({ state: { enabled: true }, version: 0 }));
    duty().forDoctor("dr-a");
    expect(duty().enabled).toBe(true);
    expect(stored("dr-a").state).toEqual({ enabled: true });
    expect(localStorage.getItem(NIGHT_DUTY_KEY)).toBeNull();
    duty().forDoctor("dr-b");
    expect(duty().enabled).toBe(false);
  });

  it("the device value never replaces a doctor's own choice", () => {
    localStorage.setItem(nightDutyKey("dr-a"), JSON.stringify({ state: { enabled: false }, version: 0 }));
    localStorage.setItem(NIGHT_DUTY_KEY, JSON.stringify({ state: { enabled: true }, version: 0 }));
    duty().forDoctor("dr-a");
    expect(duty().enabled).toBe(false);
    expect(localStorage.getItem(NIGHT_DUTY_KEY)).toBeNull();
  });
});

describe("interval text", () => {
  it.each([
    [60, "1 dk"],
    [75, "1 dk 15 sn"],
    [45, "45 sn"],
    [600, "10 dk"],
    [15, "15 sn"],
    [125, "2 dk 5 sn"],
  ])("%s s reads %s", (secs, text) => expect(intervalText(secs)).toBe(text));
});

describe("waiting time, colours and order", () => {
  it.each([
    [0, "0 dk"],
    [59, "59 dk"],
    [60, "1 sa"],
    [61, "1 sa 1 dk"],
    [120, "2 sa"],
    [135, "2 sa 15 dk"],
  ])("%s minutes read %s", (m, text) => expect(waitingText(m)).toBe(text));

  it.each([
    [29, "muted"],
    [30, "warning"],
    [59, "warning"],
    [60, "danger"],
    [600, "danger"],
  ])("a wait of %s minutes is %s", (m, tone) => expect(ageTone(m)).toBe(tone));

  it.each([
    ["Kırmızı", "red"],
    ["Turuncu", "orange"],
    ["Sarı", "yellow"],
    ["Yeşil", "green"],
    ["KIRMIZI", "muted"],
    ["", "muted"],
    ["Mavi", "muted"],
    ["constructor", "muted"],
  ])("triage %j is %s", (t, colour) => expect(triageColour(t)).toBe(colour));

  it("lists an accepted request waiting 90 minutes before a pending one waiting 10, and counts 1", () => {
    const pending = consultation({ status: "pending", ageMinutes: 10 });
    const accepted = consultation({ status: "accepted", ageMinutes: 90 });
    const cancelled = consultation({ status: "cancelled", ageMinutes: 10 });
    const sorted = sortByWaiting([pending, cancelled, accepted]);
    expect(sorted.map((c) => c.id)).toEqual([accepted.id, pending.id, cancelled.id]);
    expect(pendingCount(sorted)).toBe(1);
  });
});

describe("ConsultationStore", () => {
  it("a fetched list stamps the time and clears the error", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-15T03:00:00Z") });
    useConsultationStore.getState().setError("Sorgu başarısız");
    useConsultationStore.getState().setFetchedItems([consultation()]);
    const s = useConsultationStore.getState();
    expect(s.error).toBeNull();
    expect(s.lastFetchedAt).toBe(Date.parse("2026-12-15T03:00:00Z"));
    expect(s.items).toHaveLength(1);
  });

  it("the list kept on this machine claims no query: no time, the query error stays", () => {
    useConsultationStore.getState().setError("Sorgu başarısız");
    useConsultationStore.getState().setItems([consultation()]);
    const s = useConsultationStore.getState();
    expect(s.lastFetchedAt).toBeNull();
    expect(s.error).toBe("Sorgu başarısız");
    expect(s.items).toHaveLength(1);
  });
});

describe("event log", () => {
  it("keeps 200 lines, newest first: the 201st drops the oldest", () => {
    const add = useEventLog.getState().add;
    for (let i = 1; i <= 201; i++) add(`satır ${i}`);
    const entries = useEventLog.getState().entries;
    expect(entries).toHaveLength(200);
    expect(entries[0].message).toBe("satır 201");
    expect(entries[199].message).toBe("satır 2");
  });

  it("writes the entry id, the time and the copy line", () => {
    const at = new Date(2026, 11, 15, 3, 4, 5, 678).getTime();
    const e = makeEntry("HBYS oturumu yenilendi", "success", "user", at);
    expect(e.id).toMatch(new RegExp(`^ev_${at}_[0-9a-z]{4}$`));
    expect(e.time).toBe("03:04:05");
    expect(copyLine(e)).toBe("03:04:05 [success] HBYS oturumu yenilendi");
    expect(makeEntry("x").severity).toBe("info");
    expect(makeEntry("x").channel).toBe("user");
  });

  it.each([
    ["missing", null, { height: 200, showDebug: false }],
    ["not JSON", "{height", { height: 200, showDebug: false }],
    ["not an object", "42", { height: 200, showDebug: false }],
    ["the persist envelope", '{"state":{"height":300},"version":0}', { height: 200, showDebug: false }],
    ["too low", '{"height":50,"showDebug":true}', { height: 120, showDebug: true }],
    ["too high", '{"height":9000,"showDebug":false}', { height: 480, showDebug: false }],
    ["wrong types", '{"height":"300","showDebug":"true"}', { height: 200, showDebug: false }],
    ["in range", '{"height":333,"showDebug":true}', { height: 333, showDebug: true }],
  ])("panel settings from a %s value", (_name, raw, want) => {
    if (raw !== null) localStorage.setItem(EVENT_LOG_PANEL_KEY, raw);
    expect(readPanelSettings()).toEqual(want);
  });

  it("saves the panel settings as plain JSON", () => {
    writePanelSettings({ height: 240, showDebug: true });
    expect(JSON.parse(localStorage.getItem(EVENT_LOG_PANEL_KEY)!)).toEqual({ height: 240, showDebug: true });
  });
});
