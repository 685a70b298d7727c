// The navigation frame's components over the fake native side.
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import { request_settings_tab, takeRequestedSettingsTab } from "../lib/settingsRequestStore";
import { PageRouter } from "./PageRouter";
import { SettingsPage } from "./SettingsPage";
import { readCollapseMap, Sidebar } from "./Sidebar";
import { avatarLetter } from "../account/identity";

beforeEach(() => {
  takeRequestedSettingsTab();
  installFakeBridge({ commands: { storage_data_dir_path: { value: "/veri/users/u1" } } });
});

function user(fields: Record<string, unknown>, hidden: string[] = []) {
  useCloudAuth.setState({ user: { id: "u1", email: "a@b.c", firstName: "Ayşe", ...fields }, hiddenBuiltinIds: hidden });
}

describe("SettingsPage", () => {
  it.each([
    [null, "Hesap"],
    ["theme", "Tema"],
    ["update", "Güncelleme"],
    ["about", "Hakkında"],
  ] as const)("opens on the requested tab %j", async (requested, label) => {
    if (requested) request_settings_tab(requested);
    render(<SettingsPage />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe(label);
    expect(takeRequestedSettingsTab()).toBeNull();
    await act(async () => {});
  });

  it("empties the slot also for an unknown tab, and a second opening shows Hesap", () => {
    request_settings_tab("nope" as "cloud");
    const { unmount } = render(<SettingsPage />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Hesap");
    expect(takeRequestedSettingsTab()).toBeNull();
    request_settings_tab("theme");
    unmount();
    render(<SettingsPage />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Tema");
  });
});

describe("Sidebar", () => {
  it.each([
    [{}, ["hematoloji-vizit"], true],
    [{ workplace: { orgId: "o", unitId: null } }, ["hematoloji-vizit"], true],
    [{}, [], false],
    [{ workplace: { orgId: "o", unitId: "u" } }, ["hematoloji-vizit"], false],
  ])("unit prompt for %j with %j hidden: %j", async (fields, hidden, shown) => {
    user(fields, hidden);
    render(<Sidebar currentPage="home" onNavigate={() => {}} />);
    expect(screen.queryByText("kurum ve biriminizi") !== null).toBe(shown);
    await act(async () => {});
  });

  it("leaves out the visits module when both visit tools are hidden", async () => {
    user({ workplace: { orgId: "o", unitId: "u" } }, ["hematoloji-vizit", "yogun-bakim-vizit"]);
    render(<Sidebar currentPage="home" onNavigate={() => {}} />);
    expect(screen.queryByRole("button", { name: "Vizitler" })).toBeNull();
    expect(screen.getByRole("button", { name: "Özel İş Akışları" })).toBeTruthy();
    await act(async () => {});
  });

  it.each([
    [null, {}],
    ["{bozuk", {}],
    ["[1]", {}],
    ['{"section:workflows":true,"x":1}', { "section:workflows": true }],
  ])("reads the collapse map %j", (stored, want) => {
    if (stored !== null) localStorage.setItem("nuvak:panel-collapsed", stored);
    expect(readCollapseMap()).toEqual(want);
  });

  it("collapses a section and writes the map", async () => {
    user({});
    render(<Sidebar currentPage="home" onNavigate={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Bölümü kapat" }));
    expect(screen.queryByRole("button", { name: "Vizitler" })).toBeNull();
    expect(localStorage.getItem("nuvak:panel-collapsed")).toBe('{"section:workflows":true}');
    await userEvent.click(screen.getByRole("button", { name: "Bölümü aç" }));
    expect(localStorage.getItem("nuvak:panel-collapsed")).toBe("{}");
  });
});

describe("PageRouter", () => {
  it("sends a hidden module back to the home page", () => {
    user({}, ["hematoloji-vizit", "yogun-bakim-vizit"]);
    const onNavigate = vi.fn();
    render(<PageRouter page="automations" sidecarReady={false} onNavigate={onNavigate} />);
    expect(onNavigate).toHaveBeenCalledWith("home");
  });

  it("leaves a visible module where it is", () => {
    user({}, ["hematoloji-vizit"]);
    const onNavigate = vi.fn();
    render(<PageRouter page="automations" sidecarReady={false} onNavigate={onNavigate} />);
    expect(onNavigate).not.toHaveBeenCalled();
  });
});

describe("avatar_letter", () => {
  it.each([
    ["ismail", "İ"],
    ["ılgın", "I"],
    ["Ayşe", "A"],
    ["", "?"],
    [undefined, "?"],
  ])("%j", (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });
});
