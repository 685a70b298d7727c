// The settings-tab slot.
import { describe, expect, it } from "vitest";
import { request_settings_tab, takeRequestedSettingsTab } from "./settingsRequestStore";

describe("settings-tab slot", () => {
  it("holds the last request until read once", () => {
    request_settings_tab("cloud");
    request_settings_tab("update");
    expect(takeRequestedSettingsTab()).toBe("update");
    expect(takeRequestedSettingsTab()).toBeNull();
  });
});
