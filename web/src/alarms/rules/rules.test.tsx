// The rules editor, its dialog and the snoozed panel, driven as a user does; the documents they
// save are read from the fake shell's `alarm_set_rules` calls.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../../test/fakeBridge.js";
import { updateRules, useAlarmStore, useEditedRules } from "../alarmStore";
import type { AlarmRules, Condition, Rule, Schedule, SnoozedAlarm } from "../types";
import { AlarmRuleDialog } from "./AlarmRuleDialog";
import { AlarmRulesEditor } from "./AlarmRulesEditor";
import { parseTime } from "../../components/Field";
import { EMPTY_SUGGESTIONS, MAX_SUGGESTIONS, suggestions } from "./DepartmentPicker";
import {
  editableSchedule,
  intervalValue,
  newRule,
  scheduleHint,
  summaryLine,
  U32_MAX,
  waitValue,
  wholeValue,
} from "./model";
import { minutesLeft, SnoozedAlarmsPanel } from "./SnoozedAlarmsPanel";
import { UNIT_NAMES } from "./unitNames";

let fake: FakeControl;
let saved: AlarmRules[];

beforeEach(() => {
  saved = [];
  fake = installFakeBridge({});
  fake.handle("alarm_set_rules", (args: { rules: AlarmRules }) => {
    saved.push(args.rules);
    return null;
  });
});
afterEach(() => vi.useRealTimers());

function Editor({ active = new Set<string>() }: { active?: Set<string> }) {
  const rules = useEditedRules();
  return <AlarmRulesEditor rules={rules} activeIds={active} onUpdate={updateRules} />;
}

const withoutId = ({ id: _id, ...rest }: Rule) => rest;
const rule = (id: string, fields: Partial<Rule> = {}): Rule => ({ ...newRule(0), id, name: id, ...fields });
const lastSaved = () => saved.at(-1)!;
const names = () => lastSaved().rules.map((r) => r.name);

async function saveDialog(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Kaydet" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

describe("new rules", () => {
  it("start with the defaults and are named by the count of rules", async () => {
    const user = userEvent.setup();
    render(<Editor />);
    expect(screen.getByText("Henüz bildirim kuralı yok.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Bildirim ekle" }));
    expect(within(screen.getByRole("dialog")).getByText("Yeni Bildirim")).toBeTruthy();
    await saveDialog(user);
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(lastSaved().rules.map(withoutId)).toEqual([
      {
        name: "Bildirim 1",
        enabled: true,
        conditions: [{ type: "maxWait", op: "gte", value: 30 }],
        sound: "klasik-alarm",
        volume: 70,
        playMode: "once",
        periodicIntervalSec: 3,
        periodicCount: 5,
        showOverlay: true,
        color: "#4f8ef7",
        schedule: { type: "always" },
      },
    ]);
    expect(lastSaved().rules[0].id).toMatch(/^[0-9a-f-]{36}$/);

    await user.click(screen.getByRole("button", { name: "+ Yeni kural" }));
    await saveDialog(user);
    await waitFor(() => expect(names()).toEqual(["Bildirim 1", "Bildirim 2"]));

    // Delete the first (sorting mode, no confirmation), then add again: "Bildirim 2" once more.
    await user.click(screen.getByRole("button", { name: "Düzenle" }));
    expect(screen.getByText(/^Üstten alta öncelik sırası\./)).toBeTruthy();
    await user.click(screen.getAllByRole("button", { name: "Kuralı sil" })[0]);
    await waitFor(() => expect(names()).toEqual(["Bildirim 2"]));
    await user.click(screen.getByRole("button", { name: "Bitir" }));
    await user.click(screen.getByRole("button", { name: "+ Yeni kural" }));
    await saveDialog(user);
    await waitFor(() => expect(names()).toEqual(["Bildirim 2", "Bildirim 2"]));
  }, 60_000);

  it("take an id from the time where the webview has no UUID generator", () => {
    expect(newRule(4, { now: () => 1765760000123 })).toMatchObject({ id: "r_1765760000123", name: "Bildirim 5" });
  });
});

describe("summary line", () => {
  it.each([
    [[], { type: "always" }, "Koşul yok"],
    [[{ type: "maxWait", op: "gte", value: 30 }], { type: "always" }, "Bekleme ≥ 30 dk · her zaman"],
    [
      [
        { type: "accumulation", op: "gte", value: 3 },
        { type: "department", op: "in", value: ["Kardiyoloji", "Nöroloji"] },
      ],
      { type: "timeRange", start: "22:00", end: "06:00" },
      "Birikme ≥ 3 · Birim listede Kardiyoloji/Nöroloji · zamanlı",
    ],
    [
      [{ type: "department", op: "notIn", value: [] }],
      { type: "after", start: "08:00" },
      "Birim listede değil — · zamanlı",
    ],
    [
      [{ type: "priority", op: "in", value: ["urgent", "normal", "other"] }],
      { type: "always" },
      "Öncelik listede Acil/Normal/Normal · her zaman",
    ],
    [
      [{ type: "priority", op: "neq", value: ["urgent"] }],
      { type: "before", end: "17:00" },
      "Öncelik ≠ Acil · zamanlı",
    ],
    [[{ type: "maxWait", op: "lt", value: 12.5 }], { type: "always" }, "Bekleme < 12.5 dk · her zaman"],
  ] as [Condition[], Schedule, string][])("%j %j", (conditions, schedule, line) => {
    expect(summaryLine(rule("x", { conditions, schedule }))).toBe(line);
  });
});

describe("schedule", () => {
  it.each([
    [
      { type: "after", start: "08:00" },
      { type: "timeRange", start: "08:00", end: "00:00" },
    ],
    [
      { type: "before", end: "17:30" },
      { type: "timeRange", start: "00:00", end: "17:30" },
    ],
    [{ type: "always" }, { type: "always" }],
    [
      { type: "timeRange", start: "22:00", end: "06:00" },
      { type: "timeRange", start: "22:00", end: "06:00" },
    ],
  ] as [Schedule, Schedule][])("%j opened and saved unchanged is %j", async (stored, expected) => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(<AlarmRuleDialog rule={rule("a", { schedule: stored })} mode="edit" onSave={onSave} onCancel={() => {}} />);
    expect(screen.getByText("Bildirimi Düzenle")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].schedule).toEqual(expected);
  });

  it.each([
    [{ type: "always" }, "Kural saat kısıtı olmadan her zaman aktif."],
    [{ type: "timeRange", start: "08:00", end: "08:00" }, "Aynı saat — kural her zaman aktif sayılır."],
    [
      { type: "timeRange", start: "22:00", end: "06:00" },
      "Başlangıç bitişten geç ise gece vardiyası (ör. 22:00 → 06:00).",
    ],
    [
      { type: "timeRange", start: "08:00", end: "17:00" },
      "Başlangıç bitişten geç ise gece vardiyası (ör. 22:00 → 06:00).",
    ],
  ] as [Schedule, string][])("hint for %j", (s, hint) => {
    expect(scheduleHint(editableSchedule(s))).toBe(hint);
  });

  it("sets 08:00→17:00 when a range is chosen; an emptied field is 00:00", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(<AlarmRuleDialog rule={rule("a")} mode="edit" onSave={onSave} onCancel={() => {}} />);
    await user.click(screen.getByRole("radio", { name: "Saat aralığı" }));
    expect((screen.getByLabelText("Başlangıç") as HTMLInputElement).value).toBe("08:00");
    expect((screen.getByLabelText("Bitiş") as HTMLInputElement).value).toBe("17:00");
    await user.clear(screen.getByLabelText("Bitiş"));
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].schedule).toEqual({ type: "timeRange", start: "08:00", end: "00:00" });
  });
});

describe("time fields", () => {
  it.each([
    ["22:30", "22:30"],
    ["2230", "22:30"],
    ["22.30", "22:30"],
    ["705", "07:05"],
    ["7", "07:00"],
    [" 00:00 ", "00:00"],
    ["23:59", "23:59"],
    ["24:00", null],
    ["12:60", null],
    ["10:00 PM", null],
    ["22:3", null],
    ["", null],
  ])("%j reads as %s", (text, time) => {
    expect(parseTime(text)).toBe(time);
  });

  // Whatever the browser's language, the doctor reads and types 24-hour times.
  it("shows and takes 24-hour times; an unreadable entry goes back to the time in force", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(
      <AlarmRuleDialog
        rule={rule("a", { schedule: { type: "timeRange", start: "22:00", end: "06:00" } })}
        mode="edit"
        onSave={onSave}
        onCancel={() => {}}
      />,
    );
    const start = screen.getByLabelText("Başlangıç") as HTMLInputElement;
    const end = screen.getByLabelText("Bitiş") as HTMLInputElement;
    expect([start.value, end.value]).toEqual(["22:00", "06:00"]);
    await user.clear(start);
    await user.type(start, "2330");
    await user.clear(end);
    await user.type(end, "7:45");
    await user.click(screen.getByRole("radio", { name: "Saat aralığı" }));
    expect([start.value, end.value]).toEqual(["23:30", "07:45"]);
    await user.clear(end);
    await user.type(end, "25:00");
    await user.tab();
    expect(end.value).toBe("07:45");
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].schedule).toEqual({ type: "timeRange", start: "23:30", end: "07:45" });
  });
});

describe("conditions", () => {
  it.each([
    ["accumulation", { type: "accumulation", op: "gte", value: 3 }, ["≥", ">", "=", "≤", "<"]],
    ["department", { type: "department", op: "in", value: [] }, ["listede", "listede değil", "=", "≠"]],
    ["priority", { type: "priority", op: "in", value: ["urgent"] }, null],
    ["maxWait", { type: "maxWait", op: "gte", value: 30 }, ["≥", ">", "≤", "<"]],
  ] as [string, Condition, string[] | null][])("a change to %s gives its defaults", async (type, expected, ops) => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    const start: Condition =
      type === "maxWait" ? { type: "accumulation", op: "lt", value: 9 } : { type: "maxWait", op: "lt", value: 9 };
    render(
      <AlarmRuleDialog rule={rule("a", { conditions: [start] })} mode="edit" onSave={onSave} onCancel={() => {}} />,
    );
    await user.selectOptions(screen.getByLabelText("Koşul türü"), type);
    const opSelect = screen.queryByLabelText("İşleç");
    if (ops)
      expect(
        within(opSelect!)
          .getAllByRole("option")
          .map((o) => o.textContent),
      ).toEqual(ops);
    else expect(opSelect).toBeNull();
    await user.click(screen.getByRole("button", { name: "+ Koşul ekle" }));
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].conditions).toEqual([expected, { type: "maxWait", op: "gte", value: 30 }]);
  });

  it("keeps a priority operator written by another client", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    const foreign: Condition = { type: "priority", op: "neq", value: ["urgent"] };
    render(
      <AlarmRuleDialog rule={rule("a", { conditions: [foreign] })} mode="edit" onSave={onSave} onCancel={() => {}} />,
    );
    await user.click(screen.getByRole("checkbox", { name: "Normal" }));
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].conditions).toEqual([{ type: "priority", op: "neq", value: ["urgent", "normal"] }]);
  });

  it("disables Kaydet for a name of spaces or no condition, and keeps the last condition", async () => {
    const user = userEvent.setup();
    render(<AlarmRuleDialog rule={rule("a")} mode="edit" onSave={() => {}} onCancel={() => {}} />);
    const save = screen.getByRole("button", { name: "Kaydet" }) as HTMLButtonElement;
    const remove = () => screen.getAllByRole("button", { name: "Koşulu sil" }) as HTMLButtonElement[];
    expect([save.disabled, remove()[0].disabled]).toEqual([false, true]);
    await user.clear(screen.getByLabelText("Bildirim adı"));
    await user.type(screen.getByLabelText("Bildirim adı"), "   ");
    expect(save.disabled).toBe(true);
    expect(screen.getByTestId("rule-preview").textContent).toBe("Bildirim adı");
    await user.type(screen.getByLabelText("Bildirim adı"), "Gece");
    expect(save.disabled).toBe(false);
    await user.click(screen.getByRole("button", { name: "+ Koşul ekle" }));
    await user.click(remove()[1]);
    expect(remove()[0].disabled).toBe(true);

    // A rule read without conditions cannot be saved until one is added.
    const onSave = vi.fn();
    render(<AlarmRuleDialog rule={rule("b", { conditions: [] })} mode="edit" onSave={onSave} onCancel={() => {}} />);
    const dialogs = screen.getAllByRole("dialog");
    const second = within(dialogs[dialogs.length - 1]);
    expect(second.getByText("En az bir koşul ekleyin.")).toBeTruthy();
    expect((second.getByRole("button", { name: "Kaydet" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("trims the name and shows the preview with its colour", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(<AlarmRuleDialog rule={rule("a", { name: "  Gece  " })} mode="edit" onSave={onSave} onCancel={() => {}} />);
    await user.click(screen.getByRole("radio", { name: "Mor" }));
    await user.click(screen.getByRole("switch", { name: "Etkin" }));
    expect(screen.getByTestId("rule-preview").textContent).toBe("Gece(pasif)");
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0]).toMatchObject({ name: "Gece", color: "#a855f7", enabled: false });
  });
});

describe("number fields", () => {
  it.each([
    ["30", 30],
    ["12.5", 12.5],
    ["-5", -5],
    ["", 0],
    ["1e400", 0],
  ])("waiting %j is %s", (text, value) => expect(waitValue(text)).toBe(value));

  it.each([
    ["3", 3],
    ["2.7", 2],
    ["-3", 0],
    ["", 0],
    ["1e12", U32_MAX],
    ["4294967295", 4294967295],
    ["1e400", U32_MAX],
  ])("whole number %j is %s", (text, value) => expect(wholeValue(text)).toBe(value));

  it.each([
    ["3", 3],
    ["0.2", 0.5],
    ["2.5", 2.5],
    ["", 3],
    ["-1", 0.5],
    ["1e39", 3],
    ["1e400", 3],
  ])("interval %j is %s", (text, value) => expect(intervalValue(text)).toBe(value));

  it("save only numbers the native reader takes", async () => {
    const onSave = vi.fn();
    const user = userEvent.setup();
    render(
      <AlarmRuleDialog
        rule={rule("a", { playMode: "periodic", conditions: [{ type: "accumulation", op: "gte", value: 3 }] })}
        mode="edit"
        onSave={onSave}
        onCancel={() => {}}
      />,
    );
    fireEvent.change(screen.getByLabelText("Birikme"), { target: { value: "-2.5" } });
    fireEvent.change(screen.getByLabelText("Tekrar aralığı (saniye)"), { target: { value: "0.1" } });
    fireEvent.change(screen.getByLabelText("Tekrar sayısı (0 girilirse süresiz)"), { target: { value: "7.9" } });
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0]).toMatchObject({
      conditions: [{ type: "accumulation", op: "gte", value: 0 }],
      periodicIntervalSec: 0.5,
      periodicCount: 7,
    });
  });
});

describe("department picker", () => {
  it("has 131 unique, non-empty unit names", () => {
    expect(UNIT_NAMES).toHaveLength(131);
    expect(new Set(UNIT_NAMES).size).toBe(131);
    expect(UNIT_NAMES.every((n) => n.trim() === n && n !== "")).toBe(true);
  });

  it("suggests 50 names for an empty field and at most 100 matches", () => {
    expect(suggestions("")).toEqual(UNIT_NAMES.slice(0, EMPTY_SUGGESTIONS));
    const wide = UNIT_NAMES.filter((n) => n.toLowerCase().includes("i"));
    expect(wide.length).toBeGreaterThan(MAX_SUGGESTIONS);
    expect(suggestions(" i ")).toEqual(wide.slice(0, MAX_SUGGESTIONS));
    expect(suggestions("KARDIYOLOJI")).toEqual(["Kardiyoloji", "Çocuk Kardiyolojisi"]);
  });

  it("adds, removes and offers custom names", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(
      <AlarmRuleDialog
        rule={rule("a", { conditions: [{ type: "department", op: "in", value: [] }] })}
        mode="edit"
        onSave={onSave}
        onCancel={() => {}}
      />,
    );
    const field = screen.getByRole("combobox", { name: "Birim ara…" });
    const options = () => within(screen.getByRole("listbox")).getAllByRole("option");
    // Whole texts at once: a keystroke each would re-render the dialog for every letter.
    const enter = (text: string) => fireEvent.change(field, { target: { value: text } });
    const key = (k: string) => fireEvent.keyDown(field, { key: k });
    fireEvent.focus(field);
    expect(options()).toHaveLength(50);

    // A name no built-in unit has goes in by its add line only.
    enter("Acil Gözlem Odası 3");
    expect(options().map((o) => o.textContent)).toEqual(['+ "Acil Gözlem Odası 3" ekle']);
    key("Enter");
    expect(screen.queryByRole("button", { name: "Acil Gözlem Odası 3 kaldır" })).toBeNull();
    await user.click(screen.getByRole("option", { name: '+ "Acil Gözlem Odası 3" ekle' }));
    expect(screen.getByRole("button", { name: "Acil Gözlem Odası 3 kaldır" })).toBeTruthy();
    expect((field as HTMLInputElement).value).toBe("");
    // A built-in name in another letter case offers no add entry.
    enter("KARDIYOLOJI");
    expect(options().map((o) => o.textContent)).toEqual(["Kardiyoloji", "Çocuk Kardiyolojisi"]);
    enter("dahiliye yoğun");
    expect(options().map((o) => o.textContent)).toEqual(["Dahiliye Yoğun Bakım", '+ "dahiliye yoğun" ekle']);
    // Enter takes the first suggestion, never the half-typed text.
    key("Enter");
    expect(screen.getByRole("button", { name: "Dahiliye Yoğun Bakım kaldır" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "dahiliye yoğun kaldır" })).toBeNull();
    enter("xq");
    expect(options().map((o) => o.textContent)).toEqual(['+ "xq" ekle']);
    enter("");
    key("Backspace");
    expect(screen.queryByRole("button", { name: "Dahiliye Yoğun Bakım kaldır" })).toBeNull();
    fireEvent.focus(field);
    key("Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("dialog")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].conditions).toEqual([
      { type: "department", op: "in", value: ["Acil Gözlem Odası 3"] },
    ]);
  });

  // Keys typed in the search field: what ends up as the rule's units.
  it.each([
    ["half a name, Enter", "kardiyol", ["Enter"], ["Kardiyoloji"]],
    ["half a name, down, Enter", "kardiyol", ["ArrowDown", "Enter"], ["Çocuk Kardiyolojisi"]],
    ["half a name, down to the add line, Enter", "kardiyol", ["ArrowDown", "ArrowDown", "Enter"], ["kardiyol"]],
    ["up from the top wraps to the add line", "kardiyol", ["ArrowUp", "Enter"], ["kardiyol"]],
    ["a typo with no suggestion, Enter", "kardx", ["Enter"], []],
    ["a typo, down to its add line, Enter", "kardx", ["ArrowDown", "Enter"], ["kardx"]],
    ["Enter on a chosen unit takes it away", "Kardiyoloji", ["Enter", "Enter"], []],
  ])("%s", async (_name, text, keys, units) => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    render(
      <AlarmRuleDialog
        rule={rule("a", { conditions: [{ type: "department", op: "in", value: [] }] })}
        mode="edit"
        onSave={onSave}
        onCancel={() => {}}
      />,
    );
    const field = screen.getByRole("combobox", { name: "Birim ara…" });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: text } });
    for (const k of keys) {
      fireEvent.keyDown(field, { key: k });
      if (k === "Enter" && (field as HTMLInputElement).value === "")
        fireEvent.change(field, { target: { value: text } });
    }
    await user.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(onSave.mock.calls[0][0].conditions[0].value).toEqual(units);
  });
});

describe("rule list", () => {
  const three = { rules: [rule("r1", { name: "Bir" }), rule("r2", { name: "İki" }), rule("r3", { name: "Üç" })] };

  it("gives a row's whole summary as its title, which the row may cut", () => {
    const units = ["Dahiliye Yoğun Bakım", "Anesteziyoloji ve Reanimasyon Yoğun Bakım", "Çocuk Kardiyolojisi"];
    const long = rule("r1", {
      name: "Gece yoğun bakım konsültasyonları",
      conditions: [
        { type: "department", op: "in", value: units },
        { type: "maxWait", op: "gte", value: 45 },
      ],
    });
    useAlarmStore.getState().setRules({ rules: [long] });
    render(<Editor />);
    const summary = "Birim listede " + units.join("/") + " · Bekleme ≥ 45 dk · her zaman";
    expect(screen.getByText(summary).title).toBe(summary);
    expect(screen.getByText("Gece yoğun bakım konsültasyonları").title).toBe("Gece yoğun bakım konsültasyonları");
  });

  function drag(from: string, to: string) {
    const data = new Map<string, string>();
    const dataTransfer = {
      setData: (k: string, v: string) => data.set(k, v),
      getData: (k: string) => data.get(k) ?? "",
      effectAllowed: "",
    };
    const row = (id: string) => document.querySelector(`[data-rule-id="${id}"]`)!;
    fireEvent.dragStart(row(from), { dataTransfer });
    fireEvent.dragOver(row(to), { dataTransfer });
    fireEvent.drop(row(to), { dataTransfer });
  }

  it("reorders by dropping in the sorting mode; a drop on itself changes nothing", async () => {
    const user = userEvent.setup();
    useAlarmStore.getState().setRules(three);
    render(<Editor />);
    await user.click(screen.getByRole("button", { name: "Düzenle" }));
    drag("r2", "r2");
    drag("r3", "r1");
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(lastSaved().rules.map((r) => r.id)).toEqual(["r3", "r1", "r2"]);
    await waitFor(() =>
      expect([...document.querySelectorAll("[data-rule-id]")].map((e) => e.getAttribute("data-rule-id"))).toEqual([
        "r3",
        "r1",
        "r2",
      ]),
    );
  });

  it("switches a rule on and off at once and opens the dialog on a click", async () => {
    const user = userEvent.setup();
    useAlarmStore.getState().setRules(three);
    render(<Editor active={new Set(["r1", "r2"])} />);
    await user.click(screen.getAllByRole("switch", { name: "Kapat" })[1]);
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(lastSaved().rules.map((r) => r.enabled)).toEqual([true, false, true]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByRole("switch", { name: "Aç" })).toHaveLength(1);
    await user.click(screen.getByText("Üç"));
    expect(screen.getByText("Bildirimi Düzenle")).toBeTruthy();
  });

  it("marks rules with an active alarm by a bell, naming a background alarm", () => {
    useAlarmStore.getState().setRules({ rules: [rule("r1"), rule("r2", { showOverlay: false }), rule("r3")] });
    render(<Editor active={new Set(["r1", "r2"])} />);
    expect(screen.getAllByRole("img").map((b) => b.getAttribute("title"))).toEqual([
      "Tetiklendi",
      "Tetiklendi (arka planda — modal kapalı)",
    ]);
  });
});

describe("snoozed alarms", () => {
  const at = Date.parse("2026-12-15T10:00:00Z");
  const entry = (ruleId: string, until: string): SnoozedAlarm => ({
    ruleId,
    ruleName: "Kural " + ruleId,
    triggeredAt: "2026-12-15T09:50:00Z",
    consultationIds: [],
    snoozeUntil: until,
  });

  it.each([
    ["2026-12-15T10:10:00Z", 10],
    ["2026-12-15T10:09:00.001Z", 10],
    ["2026-12-15T10:00:00.500Z", 1],
    ["2026-12-15T10:00:00Z", 0],
    ["2026-12-15T09:55:00Z", 0],
  ])("until %s leaves %s minutes", (until, left) => {
    expect(minutesLeft(until, at)).toBe(left);
  });

  it("recomputes every 30 seconds and cancels through its callback", async () => {
    vi.useFakeTimers({ now: at });
    const onCancel = vi.fn();
    render(<SnoozedAlarmsPanel snoozed={[entry("a", "2026-12-15T10:02:00Z")]} onCancel={onCancel} />);
    expect(screen.getByText(/Ertelenen Bildirimler/).textContent).toBe("Ertelenen Bildirimler 1");
    expect(screen.getByText(/'a kadar/).textContent).toMatch(/^\d\d:\d\d'a kadar · ~2 dk$/);
    act(() => vi.advanceTimersByTime(30_000));
    expect(screen.getByText(/'a kadar/).textContent).toMatch(/~2 dk$/);
    act(() => vi.advanceTimersByTime(30_001));
    expect(screen.getByText(/'a kadar/).textContent).toMatch(/~1 dk$/);
    act(() => vi.advanceTimersByTime(120_000));
    expect(screen.getByText(/'a kadar/).textContent).toMatch(/~0 dk$/);
    fireEvent.click(screen.getByRole("button", { name: "İptal" }));
    expect(onCancel).toHaveBeenCalledWith("a");
  });

  it("shows nothing without snoozes", () => {
    const { container } = render(<SnoozedAlarmsPanel snoozed={[]} onCancel={() => {}} />);
    expect(container.textContent).toBe("");
  });
});
