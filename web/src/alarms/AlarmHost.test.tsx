// The module's alarm parts together against a fake shell: which alarm rings and which is shown,
// the window's figures and buttons, the event-log lines and the header badge.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { useEventLog } from "../consultation/eventLogStore";
import { useConsultationStore } from "../consultation/consultationStore";
import type { ConsultationView } from "../consultation/types";
import { events } from "../shell/events";
import { AlarmHeaderBadges, AlarmHost, AlarmSideColumn } from "./AlarmHost";
import { newRule } from "./rules/model";
import { findSound } from "./sounds";
import { useAlarmStore } from "./alarmStore";
import type { ActiveAlarm, AlarmState, Rule } from "./types";

class FakeAudio {
  static made: FakeAudio[] = [];
  /** How play() answers: started, or refused as an output without a device refuses. */
  static refuse = false;
  volume = 1;
  currentTime = 0;
  paused = true;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public src: string) {
    FakeAudio.made.push(this);
  }
  play() {
    if (FakeAudio.refuse) return Promise.reject(new DOMException("no audio output", "NotSupportedError"));
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

let fake: FakeControl;

function consultation(id: string, fields: Partial<ConsultationView> = {}): ConsultationView {
  return {
    id,
    receivedAt: "2026-12-15T08:00:00Z",
    department: "Kardiyoloji",
    patientRef: "P-" + id,
    priority: "normal",
    status: "pending",
    requestingDept: "Acil",
    requestingBranch: "Acil Servis",
    patientAge: 50,
    triage: "Sarı",
    istemSebebi: "",
    alarmTriggered: false,
    notificationRead: false,
    ageMinutes: 10,
    ...fields,
  };
}
const rule = (id: string, fields: Partial<Rule> = {}): Rule => ({ ...newRule(0), id, name: "Kural " + id, ...fields });
const alarm = (ruleId: string, consultationIds: string[] = [], triggeredAt = "2026-12-15T09:41:00Z"): ActiveAlarm => ({
  ruleId,
  ruleName: "Kural " + ruleId,
  triggeredAt,
  consultationIds,
});
const state = (active: ActiveAlarm[], snoozed: AlarmState["snoozed"] = []): AlarmState => ({ active, snoozed });

beforeEach(() => {
  FakeAudio.made = [];
  FakeAudio.refuse = false;
  vi.stubGlobal("Audio", FakeAudio);
  // No cloud here: the notifications' failure line is expected (they are tested with the store).
  vi.spyOn(console, "warn").mockImplementation(() => {});
  fake = installFakeBridge({
    commands: {
      alarm_get_state: { value: state([]) },
      alarm_get_rules: { value: { rules: [] } },
      consultation_get_all: { value: [] },
    },
  });
});
afterEach(() => vi.unstubAllGlobals());

async function host(rules: Rule[], first: AlarmState, items: ConsultationView[] = []) {
  fake.respond("alarm_get_rules", { value: { rules } });
  fake.respond("consultation_get_all", { value: items });
  useConsultationStore.getState().setItems(items);
  render(
    <>
      <AlarmHeaderBadges />
      <AlarmHost />
      <AlarmSideColumn />
    </>,
  );
  await waitFor(() => expect(fake.listenerCount(events.alarmState)).toBe(1));
  await waitFor(() => expect(useAlarmStore.getState().rules.rules).toHaveLength(rules.length));
  act(() => fake.fire(events.alarmState, first));
}

const playing = () => FakeAudio.made.filter((a) => !a.paused).map((a) => a.src);
const log = () => useEventLog.getState().entries.map((e) => [e.message, e.severity]);

describe("alarm host", () => {
  it("rings rule 1 without a window and shows alarm 2 without a count", async () => {
    await host(
      [rule("1", { showOverlay: false, sound: "tek-bip" }), rule("2", { sound: "uzun-bip" })],
      state([alarm("1"), alarm("2")]),
    );
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("Kural 2");
    expect(within(dialog).queryByTestId("alarm-count")).toBeNull();
    expect(within(dialog).queryByRole("button", { name: "Hepsini kapat" })).toBeNull();
    expect(playing()).toEqual([findSound("tek-bip")!.url]);
    expect(FakeAudio.made[0].volume).toBe(0.7);
    expect(screen.getByTestId("alarm-badge").textContent).toBe("ALARM AKTİF");
    expect(log()).toEqual([["Alarm tetiklendi: Kural 1", "alarm"]]);
  });

  it("says on the window that the sound could not be played, and no more once one plays", async () => {
    FakeAudio.refuse = true;
    await host([rule("a"), rule("b", { sound: "uzun-bip" })], state([alarm("a")]));
    const dialog = await screen.findByRole("dialog");
    expect((await within(dialog).findByRole("alert")).textContent).toBe(
      "Alarm sesi çalınamadı. Ses aygıtını kontrol edin.",
    );
    FakeAudio.refuse = false;
    act(() => fake.fire(events.alarmState, state([alarm("b"), alarm("a")])));
    await waitFor(() => expect(within(screen.getByRole("dialog")).getByRole("heading").textContent).toBe("Kural b"));
    await waitFor(() => expect(within(screen.getByRole("dialog")).queryByRole("alert")).toBeNull());
    expect(playing()).toEqual([findSound("uzun-bip")!.url]);
  });

  it("counts three window alarms and dismisses them all, then reloads the list", async () => {
    await host([rule("a"), rule("b"), rule("c")], state([alarm("a"), alarm("b"), alarm("c")]));
    const dialog = await screen.findByRole("dialog");
    const badge = within(dialog).getByTestId("alarm-count");
    expect(badge.textContent).toBe("1 / 3");
    expect(badge.getAttribute("title")).toBe("Bu alarmla birlikte 2 alarm daha bekliyor");
    const all = within(dialog).getByRole("button", { name: "Hepsini kapat" });
    expect(all.getAttribute("title")).toBe("Tüm bekleyen alarmları aynı anda kapat");
    fake.respond("alarm_dismiss_all", { value: state([]) });
    const reloads = fake.callsOf("consultation_get_all").length;
    await userEvent.setup().click(all);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsOf("alarm_dismiss_all")).toHaveLength(1);
    await waitFor(() => expect(fake.callsOf("consultation_get_all").length).toBe(reloads + 1));
    expect(playing()).toEqual([]);
    expect(screen.queryByTestId("alarm-badge")).toBeNull();
    expect(log()).toEqual([
      ["Alarm temizlendi", "success"],
      ["Alarm tetiklendi: Kural a", "alarm"],
    ]);
  });

  it("dismisses the shown alarm with Escape, the close button or Anlaşıldı", async () => {
    for (const how of ["Escape", "Kapat", "Anlaşıldı"]) {
      useAlarmStore.getState().reset();
      fake.respond("alarm_dismiss", { value: state([alarm("b")]) });
      const view = await (async () => {
        const r = render(<AlarmHost />);
        await waitFor(() => expect(fake.listenerCount(events.alarmState)).toBeGreaterThan(0));
        return r;
      })();
      useAlarmStore.getState().setRules({ rules: [rule("a"), rule("b")] });
      act(() => fake.fire(events.alarmState, state([alarm("a"), alarm("b")])));
      const dialog = await screen.findByRole("dialog");
      if (how === "Escape") fireEvent.keyDown(dialog, { key: "Escape" });
      else fireEvent.click(within(dialog).getByRole("button", { name: how }));
      await waitFor(() => expect(screen.getByRole("heading").textContent).toBe("Kural b"));
      expect(fake.callsOf("alarm_dismiss").at(-1)!.args).toEqual({ ruleId: "a" });
      view.unmount();
    }
  });

  it("snoozes 10 minutes: window and sound go at once, the panel gains the entry", async () => {
    await host([rule("a")], state([alarm("a", ["k1"])]), [consultation("k1")]);
    const dialog = await screen.findByRole("dialog");
    expect(playing()).toHaveLength(1);
    const until = "2026-12-15T09:55:00Z";
    fake.respond("alarm_snooze", { value: state([], [{ ...alarm("a", ["k1"]), snoozeUntil: until }]) });
    fireEvent.click(within(dialog).getByRole("button", { name: "10 dk" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsOf("alarm_snooze")[0].args).toEqual({ ruleId: "a", minutes: 10 });
    expect(playing()).toEqual([]);
    expect(FakeAudio.made[0].currentTime).toBe(0);
    expect(screen.getByTestId("alarm-badge").textContent).toBe("Ertelendi");
    const row = document.querySelector('[data-snoozed-rule="a"]')!;
    expect(row.textContent).toContain("Kural a");
    expect(log()).toEqual(
      expect.arrayContaining([
        ["10 dakika ertelendi", "info"],
        ["Alarm ertelendi", "warning"],
      ]),
    );

    // Cancelling rings again from the command's answer, with its new trigger time.
    fake.respond("alarm_cancel_snooze", { value: state([alarm("a", ["k1"], "2026-12-15T09:46:00Z")]) });
    fireEvent.click(within(row as HTMLElement).getByRole("button", { name: "İptal" }));
    await screen.findByRole("dialog");
    expect(playing()).toHaveLength(1);
    await waitFor(() => expect(log().filter(([m]) => m === "Erteleme iptal edildi")).toHaveLength(1));
  });

  it("shows the figures of the alarm's consultations", async () => {
    const items = [
      consultation("k1", { ageMinutes: 75, triage: "Kırmızı", department: "Nöroloji" }),
      consultation("k2", { ageMinutes: 31, triage: "Kırmızı" }),
      consultation("k3", { ageMinutes: 5, triage: "Yeşil" }),
      consultation("other", { ageMinutes: 400 }),
    ];
    await host([rule("a")], state([alarm("a", ["k1", "k2", "k3", "gone"])]), items);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Eşleşen3 konsültasyon");
    expect(within(dialog).getByTestId("alarm-oldest").className).toContain("text-danger");
    expect(within(dialog).getByTestId("alarm-oldest").textContent).toBe("75 dakika");
    expect(dialog.textContent).toContain("2 kırmızı triaj");
    expect(dialog.textContent).toMatch(/Tetiklendi\d\d:\d\d/);
    expect(dialog.textContent).toContain("P-k1");
    expect(dialog.textContent).not.toContain("P-other");
  });

  it.each([
    [31, "text-warning"],
    [29, "text-text-muted"],
  ])("colours an oldest wait of %s minutes %s", async (age, cls) => {
    await host([rule("a")], state([alarm("a", ["k1"])]), [consultation("k1", { ageMinutes: age })]);
    expect((await screen.findByTestId("alarm-oldest")).className).toContain(cls);
  });

  it("shows an alarm without consultations and a silent rule without sound", async () => {
    await host([rule("a", { playMode: "silent" })], state([alarm("a", ["missing"])]));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Eşleşen konsültasyon yok.");
    expect(within(dialog).getByTestId("alarm-oldest").textContent).toBe("0 dakika");
    expect(FakeAudio.made).toHaveLength(0);
  });

  it("restarts the sound for a new trigger time or a changed rule, not for other consultations", async () => {
    await host([rule("a")], state([alarm("a", ["k1"])]));
    expect(FakeAudio.made).toHaveLength(1);
    act(() => fake.fire(events.alarmState, state([alarm("a", ["k1", "k2"])])));
    expect(FakeAudio.made).toHaveLength(1);
    act(() => fake.fire(events.alarmState, state([alarm("a", ["k2"], "2026-12-15T10:00:00Z")])));
    expect(FakeAudio.made).toHaveLength(2);
    act(() => useAlarmStore.getState().setRules({ rules: [rule("a", { volume: 35 })] }));
    expect(FakeAudio.made).toHaveLength(3);
    expect(FakeAudio.made[2].volume).toBe(0.35);
    // The rule removed: nothing rings, the window still shows the alarm.
    act(() => useAlarmStore.getState().setRules({ rules: [] }));
    expect(playing()).toEqual([]);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
