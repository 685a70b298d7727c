// The module registry: sections and the workplace rule.
import { describe, expect, it } from "vitest";
import { build_sections, is_hidden_for_user, list_modules, tool_visibility, type ModuleListItem } from "./modules";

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
