// The automations screen's rules without a screen: order, workplace rule, start arguments, event
// filtering, the cancel check and the texts built from values.
import { describe, expect, it } from "vitest";
import type { RunSummary } from "../types";
import {
  acceptObservation,
  acceptsLifecycle,
  acceptsLog,
  acceptsProgress,
  canOrder,
  checkpointLabel,
  displayName,
  durationText,
  emptyListText,
  isResumable,
  isVizitRun,
  lifecycleEnd,
  limitOnBlur,
  mayCancel,
  move,
  observationFilePath,
  offeredUnits,
  orderAutomations,
  parseUnitValue,
  planStart,
  readConfig,
  recentRuns,
  resumeBanner,
  searchUnits,
  settingValueText,
  shownAutomations,
  unitSummary,
  chipText,
  withDisplayName,
  type AutomationDescriptor,
  type CurrentRun,
  type SettingField,
} from "./model";
import { UNITS } from "./units";

const ids = (xs: { id: string }[]) => xs.map((x) => x.id);
const a = (id: string, extra: Partial<AutomationDescriptor> = {}): AutomationDescriptor => ({ id, name: id, ...extra });

describe("the unit catalogue", () => {
  it("has 100 units with distinct integer ids, sorted by name", () => {
    expect(UNITS).toHaveLength(100);
    expect(new Set(UNITS.map((u) => u.id)).size).toBe(100);
    expect(UNITS.every((u) => Number.isInteger(u.id) && u.adi.length > 0)).toBe(true);
    const sorted = [...UNITS].sort((x, y) => new Intl.Collator("tr").compare(x.adi, y.adi));
    expect(UNITS.map((u) => u.adi)).toEqual(sorted.map((u) => u.adi));
  });
});

describe("list order and the workplace rule", () => {
  it.each([
    [
      ["c", "x", "a"],
      ["a", "b", "c"],
      ["c", "a", "b"],
    ],
    [[], ["a", "b"], ["a", "b"]],
    [
      ["b", "b", "a"],
      ["a", "b"],
      ["b", "a"],
    ],
    [["z"], ["a", "b"], ["a", "b"]],
  ])("stored %j over engine %j → %j", (stored, engine, want) => {
    expect(
      ids(
        orderAutomations(
          engine.map((i) => a(i)),
          stored,
        ),
      ),
    ).toEqual(want);
  });

  it.each([
    [
      ["yogun-bakim-vizit"],
      ["yogun-bakim-vizit", "yogun-bakim-vizit-v2", "yogun-bakim-vizitx"],
      ["yogun-bakim-vizitx"],
    ],
    [[], ["a", "b"], ["a", "b"]],
    [["a"], ["a", "ab", "a-b"], ["ab"]],
  ])("hidden %j: of %j shows %j", (hidden, list, want) => {
    expect(
      ids(
        shownAutomations(
          list.map((i) => a(i)),
          hidden,
        ),
      ),
    ).toEqual(want);
  });

  it.each([
    [2, 0, true],
    [3, 0, true],
    [1, 0, false],
    [2, 1, false],
    [5, 1, false],
  ])("ordering with %i shown and %i hidden offered: %s", (shown, hidden, want) => {
    expect(canOrder(shown, hidden)).toBe(want);
  });

  it.each([
    [0, true, "Henüz otomasyon yüklenmedi."],
    [0, false, "Henüz otomasyon yüklenmedi."],
    [2, true, "Bu araçları kullanmak için Ayarlar’dan kurum ve biriminizi seçin."],
    [2, false, "Bu araçlar biriminiz için tasarlanmadı."],
  ])("empty text with %i listed, lacking a unit %s", (listed, lacksUnit, want) => {
    expect(emptyListText(listed, lacksUnit, "Henüz otomasyon yüklenmedi.")).toBe(want);
  });

  it.each([
    [["a", "b", "c"], 1, -1, ["b", "a", "c"]],
    [["a", "b", "c"], 1, 1, ["a", "c", "b"]],
    [["a", "b", "c"], 0, -1, ["a", "b", "c"]],
    [["a", "b", "c"], 2, 1, ["a", "b", "c"]],
  ] as const)("move %j at %i by %i → %j", (list, at, by, want) => {
    expect(move(list, at, by)).toEqual(want);
  });
});

describe("the run filter of the reports panel", () => {
  it.each([
    [{ automationId: "x", category: "vizit" }, true],
    [{ automationId: "hematoloji-vizit", category: "ozel" }, false],
    [{ automationId: "servis", category: null }, true],
    [{ automationId: "servis-2", category: null }, true],
    [{ automationId: "servisx", category: null }, false],
    [{ automationId: "dahiliye-vizit-v2" }, true],
    [{ automationId: "vizit" }, true],
    [{ automationId: "vizitler" }, false],
    [{ automationId: "previzit" }, false],
  ])("%j is a vizit run: %s", (entry, want) => {
    expect(isVizitRun(entry, ["servis"])).toBe(want);
  });
});

describe("start arguments", () => {
  const unitField: Record<string, SettingField> = { birimler: { type: "birim-select", label: "Birimler" } };
  const base = {
    automation: a("servis-vizit", { session: { kind: "none" } }),
    values: {},
    resume: false,
    hbysConnected: false,
    currentAccountId: null,
    storageUserId: "u1",
  };
  it.each([
    ["resume without values", { resume: true }, { config: { __nuvakCardResume: true } }],
    ["resume with values", { resume: true, values: { limit: 3 } }, { config: { limit: 3, __nuvakCardResume: true } }],
    ["values without resume", { values: { limit: 3 } }, { config: { limit: 3 } }],
    ["no values", {}, { config: null }],
    ["the current account", { currentAccountId: "acc-9" }, { accountId: "acc-9" }],
    ["no account", {}, { accountId: "manual-session", source: "prod", automationId: "servis-vizit" }],
    ["signed out", { storageUserId: null }, { storageUserId: null }],
  ])("%s", (_name, input, want) => {
    const plan = planStart({ ...base, ...input });
    expect(plan.kind).toBe("run");
    expect(plan.kind === "run" && plan.args).toMatchObject(want);
  });

  it.each([
    ["needs a session (default kind)", a("x"), false, "no-hbys"],
    ["needs a session (hbys-web)", a("x", { session: { kind: "hbys-web" } }), false, "no-hbys"],
    ["connected", a("x"), true, "run"],
    ["vizit-mock never checks", a("vizit-mock"), false, "run"],
    ["another kind never checks", a("x", { session: { kind: "desktop-app" } }), false, "run"],
  ])("HBYS: %s", (_name, automation, connected, kind) => {
    const plan = planStart({ ...base, automation, hbysConnected: connected });
    expect(plan.kind).toBe(kind);
    if (plan.kind === "no-hbys") {
      expect(plan.text).toBe("HBYS bağlantısı yok. Sağ üstteki “Yetkilendir” ile HBYS oturumu açın.");
    }
  });

  it.each([
    [{}, "no-unit"],
    [{ birimler: [] }, "no-unit"],
    [{ birimler: "" }, "no-unit"],
    [{ birimler: "1000" }, "run"],
    [{ birimler: [1000, 1794] }, "run"],
  ])("unit field with %j → %s", (values, kind) => {
    const plan = planStart({ ...base, automation: a("x", { configSchema: unitField }), values, hbysConnected: true });
    expect(plan.kind).toBe(kind);
    if (plan.kind === "no-unit") expect(plan.text).toBe("Çalıştırmadan önce ayarlardan en az bir birim seçmelisiniz.");
  });
});

describe("run events", () => {
  const known = { automationId: "a", runId: "r1" };
  const unknown = { automationId: "a", runId: null };
  it.each([
    ["before the answer, any run", { runId: "r9", percent: 5 }, unknown, true],
    ["before the answer, another automation", { runId: "r9", automationId: "b" }, unknown, false],
    ["before the answer, this automation", { runId: "r9", automationId: "a" }, unknown, true],
    ["after the answer, this run", { runId: "r1" }, known, true],
    ["after the answer, another run", { runId: "r2" }, known, false],
    ["after the answer, this run named by another automation", { runId: "r1", automationId: "b" }, known, false],
  ])("progress: %s", (_n, p, ref, want) => {
    expect(acceptsProgress(p, ref)).toBe(want);
  });

  it.each([
    ["without automation", { message: "x" }, true],
    ["this automation", { automationId: "a" }, true],
    ["another automation", { automationId: "b" }, false],
  ])("log: %s", (_n, p, want) => {
    expect(acceptsLog(p, known)).toBe(want);
  });

  it.each([
    ["another automation", { automationId: "b", runId: "r9", phase: "completed" }, unknown, false],
    ["no automation id", { runId: "r9", phase: "completed" }, unknown, false],
    ["this automation, any run before the answer", { automationId: "a", runId: "r9" }, unknown, true],
    ["this automation, another run after the answer", { automationId: "a", runId: "r9" }, known, false],
    ["this run", { automationId: "a", runId: "r1" }, known, true],
  ])("lifecycle: %s", (_n, p, ref, want) => {
    expect(acceptsLifecycle(p, ref)).toBe(want);
  });

  it.each([
    [{ phase: "started" }, null],
    [{ phase: "progress" }, null],
    [{ phase: "completed" }, { state: "completed", reportId: null, files: null, observation: null }],
    [
      { phase: "completed", runResult: { data: { storageRunId: "r1", artifactDir: "/o/r" } } },
      { state: "completed", reportId: "r1", files: { dir: "/o/r", fileCount: 0 }, observation: null },
    ],
    [
      { phase: "completed", runResult: { data: { artifactDir: "/o/r", artifactFileCount: 3 } } },
      { state: "completed", reportId: null, files: { dir: "/o/r", fileCount: 3 }, observation: null },
    ],
    [
      { phase: "failed", error: { message: "Adım 2" } },
      { state: "failed", error: "Adım 2", observation: null },
    ],
    [{ phase: "failed" }, { state: "failed", error: "Bilinmeyen hata", observation: null }],
    [{ phase: "cancelled" }, { state: "cancelled", observation: null }],
  ])("lifecycle end of %j", (p, want) => {
    expect(lifecycleEnd(p)).toEqual(want);
  });
});

describe("cancel only this card's running run", () => {
  const ref = { automationId: "a", runId: null };
  it.each<[string, CurrentRun | null, { automationId: string; runId: string | null }, boolean]>([
    ["nothing running", null, ref, false],
    ["another automation running", { state: "running", automationId: "b" }, ref, false],
    ["this automation running", { state: "running", automationId: "a" }, ref, true],
    ["this automation, not running", { state: "starting", automationId: "a" }, ref, false],
    ["same run id", { state: "running", automationId: "a", runId: "r1" }, { automationId: "a", runId: "r1" }, true],
    ["another run id", { state: "running", automationId: "a", runId: "r0" }, { automationId: "a", runId: "r1" }, false],
    ["engine gives no run id", { state: "running", automationId: "a" }, { automationId: "a", runId: "r1" }, true],
  ])("%s", (_n, current, r, want) => {
    expect(mayCancel(current, r)).toBe(want);
  });
});

describe("texts from values", () => {
  it.each([
    [0, "0 sn"],
    [59, "59 sn"],
    [60, "1 dk"],
    [61, "1 dk 1 sn"],
    [3600, "1 sa"],
    [3725, "1 sa 2 dk"],
    [7260.9, "2 sa 1 dk"],
  ])("duration %d s → %s", (s, want) => {
    expect(durationText(s)).toBe(want);
  });

  const [u1, u2, u3, u4] = UNITS;
  const short = (name: string) => name.replace(/ \([^)]*\)$/, "");
  it.each([
    [[], null],
    [[u1.id], short(u1.adi)],
    [[u1.id, u2.id], `${short(u1.adi)}, ${short(u2.adi)}`],
    [[u1.id, u2.id, u3.id, u4.id], `${short(u1.adi)}, ${short(u2.adi)} +2 daha`],
    [[424242], "424242"],
  ])("unit summary of %j", (chosen, want) => {
    expect(unitSummary(chosen)).toBe(want);
  });

  it.each([
    ["12,34", [12, 34]],
    [" 12 , 34 ", [12, 34]],
    ["", []],
    [
      [12, "34"],
      [12, 34],
    ],
    [["x", 5], [5]],
    [null, []],
    [12, []],
    [{ a: 1 }, []],
  ])("unit value %j → %j", (v, want) => {
    expect(parseUnitValue(v)).toEqual(want);
  });

  it("chips cut names longer than 30 characters", () => {
    expect(chipText("a".repeat(30))).toBe("a".repeat(30));
    expect(chipText("ç".repeat(31))).toBe("ç".repeat(30) + "...");
  });

  it("search matches the name in any case or the id as a substring; the filter keeps chosen units", () => {
    const icu = UNITS.filter((u) => u.adi.includes("Yoğun Bakım"));
    expect(searchUnits(UNITS, "yoğun bakım").map((u) => u.id)).toEqual(icu.map((u) => u.id));
    const byId = searchUnits(UNITS, String(u1.id).slice(1));
    expect(byId.map((u) => u.id)).toContain(u1.id);
    expect(searchUnits(UNITS, "zzz")).toEqual([]);
    const offered = offeredUnits(UNITS, "yoğun", [u1.id]);
    expect(offered.map((u) => u.id).sort()).toEqual([...icu.map((u) => u.id), u1.id].sort());
    expect(offeredUnits(UNITS, undefined, [])).toHaveLength(100);
  });

  const sel: SettingField = {
    type: "select",
    options: [
      { value: "g", label: "Gündüz" },
      { value: "n", label: "Gece" },
    ],
  };
  it.each<[SettingField, unknown, string]>([
    [{ type: "birim-select" }, [], "Tümü"],
    [{ type: "birim-select" }, undefined, "Tümü"],
    [{ type: "birim-select" }, [u1.id, u2.id], `${u1.adi}, ${u2.adi}`],
    [{ type: "multi-select", options: sel.options }, [], "Tümü"],
    [{ type: "multi-select", options: sel.options }, ["g", "n"], "Gündüz, Gece"],
    [{ type: "number" }, 0, "Sınır yok"],
    [{ type: "number" }, undefined, "Sınır yok"],
    [{ type: "number" }, 12, "12"],
    [sel, "n", "Gece"],
    [sel, undefined, "-"],
    [{ type: "text" }, "", "-"],
    [{ type: "text" }, "abc", "abc"],
    [{ type: "boolean" }, true, "Evet"],
    [{ type: "boolean" }, false, "Hayır"],
  ])("setting %j with %j reads %s", (field, value, want) => {
    expect(settingValueText(field, value)).toBe(want);
  });

  it.each([
    ["", 1],
    ["abc", 1],
    ["0", 1],
    ["-3", 1],
    ["2.5", 1],
    ["7", 7],
  ])("a limit left as %j becomes %i", (text, want) => {
    expect(limitOnBlur(text)).toBe(want);
  });

  it.each([
    ["checkpoint", "Ana koşu"],
    ["checkpoint-prova", "Prova"],
    ["prova", "Prova"],
    ["checkpoint-servis2", "Kayıt: servis2"],
    ["gece", "Kayıt: gece"],
  ])("checkpoint %s reads %s", (key, want) => {
    expect(checkpointLabel(key)).toBe(want);
  });

  it("the resume banner names the last save only when known", () => {
    const at = "2026-12-14T09:05:00Z";
    const when = new Intl.DateTimeFormat("tr-TR", { dateStyle: "short", timeStyle: "short" }).format(new Date(at));
    expect(resumeBanner({ hasCheckpoint: true, updatedAt: at, checkpoints: [] })).toBe(
      `Yarım kalan koşu var (son kayıt ${when}). Kaldığı yerden devam edebilir ya da sıfırlayıp baştan başlatabilirsiniz.`,
    );
    expect(resumeBanner({ hasCheckpoint: true, updatedAt: null, checkpoints: [] })).toBe(
      "Yarım kalan koşu var. Kaldığı yerden devam edebilir ya da sıfırlayıp baştan başlatabilirsiniz.",
    );
  });

  it.each<[string, boolean, string, CurrentRun | null, boolean]>([
    ["checkpoint, idle", true, "idle", null, true],
    ["no checkpoint", false, "idle", null, false],
    ["card running", true, "running", null, false],
    ["engine runs it", true, "cancelled", { state: "running", automationId: "a" }, false],
    ["engine runs another", true, "cancelled", { state: "running", automationId: "b" }, true],
  ])("resumable: %s", (_n, has, state, current, want) => {
    expect(isResumable({ hasCheckpoint: has, updatedAt: null, checkpoints: [] }, state as "idle", current, "a")).toBe(
      want,
    );
  });
});

describe("recent runs", () => {
  const run = (over: Partial<RunSummary>): RunSummary => ({
    runId: "r",
    automationId: "a",
    automationName: null,
    startedAt: null,
    finishedAt: null,
    progress: null,
    fileCount: 0,
    fileCountTruncated: false,
    dir: "/o/" + Math.random(),
    legacy: false,
    dev: false,
    ...over,
  });
  it("keeps this automation's five newest, with status, duration and file count", () => {
    const list = [
      run({ startedAt: "2026-12-10T08:00:00Z", finishedAt: "2026-12-10T08:01:01Z", status: "completed", fileCount: 3 }),
      run({ automationId: "b", startedAt: "2026-12-14T08:00:00Z" }),
      run({ startedAt: "2026-12-13T08:00:00Z", status: "failed", fileCount: 500, fileCountTruncated: true }),
      run({ startedAt: "2026-12-12T08:00:00Z", status: "cancelled", progress: 40 }),
      run({ startedAt: "2026-12-11T08:00:00Z", status: "odd" }),
      run({ startedAt: null }),
      run({ startedAt: "2026-12-09T08:00:00Z" }),
    ];
    const rows = recentRuns(list, "a");
    expect(rows.map((r) => r.status)).toEqual([
      "Hata ile durdu",
      "Durduruldu",
      "Durumu bilinmiyor",
      "Tamamlandı",
      "Durumu bilinmiyor",
    ]);
    expect(rows[0].files).toBe("500+ dosya");
    expect(rows[1].progress).toBe(40);
    expect(rows[3]).toMatchObject({ duration: "1 dk 1 sn", files: "3 dosya" });
    expect(rows[0].duration).toBeNull();
    expect(recentRuns([run({ startedAt: null })], "a")[0].started).toBe("Tarih yok");
  });
});

describe("observation output", () => {
  const good = { sendDir: "/o/s", dir: "/o", files: [], findings: [], screens: [], interruptions: [], unreadable: {} };
  it.each([
    ["complete", good, true],
    ["no sendDir", { ...good, sendDir: undefined }, false],
    ["dir not a text", { ...good, dir: 3 }, false],
    ["files not a list", { ...good, files: {} }, false],
    ["findings missing", { ...good, findings: undefined }, false],
    ["screens missing", { ...good, screens: null }, false],
    ["interruptions not a list", { ...good, interruptions: "x" }, false],
    ["unreadable a list", { ...good, unreadable: [] }, false],
    ["not an object", "x", false],
  ])("%s → accepted %s", (_n, o, want) => {
    expect(acceptObservation(o) !== null).toBe(want);
  });

  it("a lifecycle end takes an accepted observation output only", () => {
    const end = lifecycleEnd({ phase: "cancelled", runResult: { data: { observationOutput: good } } });
    expect(end?.observation).toEqual(good);
    expect(lifecycleEnd({ phase: "failed", runResult: { data: { observationOutput: {} } } })?.observation).toBeNull();
  });

  it.each([
    [{ sendDir: "/o/s", dir: "/o" }, "/o/s/f.md"],
    [{ sendDir: "/o/s/", dir: "/o" }, "/o/s/f.md"],
    [{ sendDir: "C:\\o\\s", dir: "C:\\o" }, "C:\\o\\s\\f.md"],
  ])("file of %j → %s", (o, want) => {
    expect(observationFilePath(o, "f.md")).toBe(want);
  });
});

describe("stored values and display names", () => {
  const schema: Record<string, SettingField> = { limit: { type: "number", default: 0 }, mod: { type: "text" } };
  it("defaults only when nothing is stored; a stored {} means no values", () => {
    expect(readConfig("a", schema)).toEqual({ limit: 0 });
    localStorage.setItem("nuvak:config:a", "{}");
    expect(readConfig("a", schema)).toEqual({});
    localStorage.setItem("nuvak:config:a", '{"mod":"x"}');
    expect(readConfig("a", schema)).toEqual({ mod: "x" });
  });

  it.each([
    [{}, "Kısa", { name: "Kısa" }],
    [{ name: "Eski", color: "#3b82f6" }, "", { color: "#3b82f6" }],
    [{ name: "Eski" }, "Servis vizit", {}],
    [{ name: "Eski" }, "  Yeni  ", { name: "Yeni" }],
  ])("display %j typed %j → %j", (d, typed, want) => {
    expect(withDisplayName(d, typed, "Servis vizit")).toEqual(want);
  });

  it("name of an id: stored display name, else the automation's name, else the id", () => {
    localStorage.setItem("nuvak:display:a", JSON.stringify({ name: "Benim" }));
    const list = [a("a", { name: "A" }), a("b", { name: "B" })];
    expect([displayName("a", list), displayName("b", list), displayName("c", list)]).toEqual(["Benim", "B", "c"]);
  });
});
