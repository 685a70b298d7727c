// The settings-tab slot.
import { describe, expect, it } from "vitest";
import { request_settings_tab, take_requested_settings_tab } from "./settingsRequestStore";

describe("settings-tab slot", () => {
  it("holds the last request until read once", () => {
    request_settings_tab("cloud");
    request_settings_tab("update");
    expect(take_requested_settings_tab()).toBe("update");
    expect(take_requested_settings_tab()).toBeNull();
  });
});
