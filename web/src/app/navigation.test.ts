// The navigation model: titles, sections, the workplace rule, the settings-tab slot, money and
// the consultation status texts.
import { describe, expect, it } from "vitest";
import {
  build_sections,
  consultation_status_label,
  consultation_tracking_status,
  format_money,
  is_hidden_for_user,
  list_modules,
  page_title,
  request_settings_tab,
  take_requested_settings_tab,
  tool_visibility,
  type ModuleListItem,
} from "./navigation";

describe("page_title", () => {
  it.each([
    ["home", "Anasayfa"],
    ["library", "Kütüphane"],
    ["help", "Yardım"],
    ["settings", "Ayarlar"],
    ["section:workflows", "İş Akışları"],
    ["section:services", "Hizmetler"],
    ["item:hematoloji-vizit", "Araç detayı"],
    ["automations", "Vizitler"],
    ["consultation-alarm", "Konsültasyon Bildirimi"],
    ["marketplace", "Özel İş Akışları"],
    ["constructor", "Nuvak"],
    ["bilinmeyen", "Nuvak"],
  ])("%s", (page, title) => {
    expect(page_title(page)).toBe(title);
  });
});

describe("build_sections", () => {
  it("puts all three modules of the registry into the workflows section", () => {
    const sections = build_sections(list_modules());
    expect(sections.map((s) => [s.id, s.items.map((i) => i.id)])).toEqual([
      ["section:services", []],
      ["section:workflows", ["automations", "consultation-alarm", "marketplace"]],
    ]);
  });

  it("sorts by group, then by kind, and adds the developer section only with members", () => {
    const m = (id: string, kind: "snapshot" | "monitoring", group?: "service" | "workflow"): ModuleListItem => ({
      id,
      label: id,
      kind,
      group,
      surface: "",
      category: "",
      dev: id === "dev-lab",
    });
    const sections = build_sections([
      m("a", "monitoring"),
      m("b", "snapshot"),
      m("c", "snapshot", "service"),
      m("dev-lab", "snapshot"),
    ]);
    expect(sections.map((s) => [s.id, s.items.map((i) => i.id)])).toEqual([
      ["section:services", ["a", "c"]],
      ["section:workflows", ["b"]],
      ["section:dev", ["dev-lab"]],
    ]);
  });
});

describe("the workplace rule", () => {
  it.each([
    ["automations", ["hematoloji-vizit"], false],
    ["automations", ["hematoloji-vizit", "yogun-bakim-vizit"], true],
    ["automations", ["hematoloji", "yogun-bakim"], true],
    ["yogun-bakim-vizit", ["yogun-bakim"], true],
    ["yogun-bakimx", ["yogun-bakim"], false],
    ["yogun-bakim", ["yogun-bakim"], true],
    ["marketplace", [], false],
  ])("%s with %j hidden: %j", (id, hidden, want) => {
    expect(is_hidden_for_user(id, hidden)).toBe(want);
  });

  it.each([
    [[], true, "visible"],
    [["hematoloji-vizit"], true, "needs-unit"],
    [["hematoloji-vizit"], false, "wrong-unit"],
  ] as const)("tool_visibility with %j, lacking a unit %j", (hidden, lacksUnit, want) => {
    expect(tool_visibility("hematoloji-vizit", hidden, lacksUnit)).toBe(want);
  });
});

describe("settings-tab slot", () => {
  it("holds the last request until read once", () => {
    request_settings_tab("cloud");
    request_settings_tab("update");
    expect(take_requested_settings_tab()).toBe("update");
    expect(take_requested_settings_tab()).toBeNull();
  });
});

describe("format_money", () => {
  it.each([
    [12345, "123,45 ₺"],
    [-150, "-1,50 ₺"],
    [0, "0,00 ₺"],
    [123456789, "1.234.567,89 ₺"],
  ])("%d", (minor, text) => {
    expect(format_money(minor)).toBe(text);
  });
});

describe("consultation status", () => {
  const base = { enabled: true, hbysConnected: true, lastFetchAt: "2026-03-01T10:00:00Z", lastError: null, pending: 0 };
  it.each([
    [{ enabled: false }, "Takip kapalı"],
    [{ lastFetchAt: null }, "Takip yok"],
    [{ lastFetchAt: null, lastError: "ağ" }, "Bağlanamadı"],
    [{ pending: 3 }, "3 bekleyen"],
    // Pending wins over stale.
    [{ pending: 2, hbysConnected: false }, "2 bekleyen"],
    [{ hbysConnected: false }, "Bağlantı yok"],
    [{}, "Bekleyen yok"],
  ])("%j", (change, label) => {
    expect(consultation_status_label(consultation_tracking_status({ ...base, ...change }))).toBe(label);
  });
});
