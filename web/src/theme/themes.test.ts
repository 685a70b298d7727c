import { describe, expect, it, vi } from "vitest";
import { applyStoredTheme, readTheme } from "./themes";
import { useThemeStore } from "./themeStore";

describe("themes", () => {
  it.each([
    ["nothing stored", null, "light"],
    ["light", "light", "light"],
    ["dark", "dark", "dark"],
    ["high-contrast", "high-contrast", "high-contrast"],
    ["reading", "reading", "reading"],
    ["an unknown id", "sepia", "light"],
    ["a different case", "Dark", "light"],
  ])("at load, %s gives %s and is written back", (_n, stored, expected) => {
    if (stored !== null) localStorage.setItem("nuvak:theme", stored);
    expect(readTheme()).toBe(expected);
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe(expected);
    expect(localStorage.getItem("nuvak:theme")).toBe(expected);
  });

  it("set applies the theme at once and remembers it", () => {
    useThemeStore.getState().set("reading");
    expect(useThemeStore.getState().theme).toBe("reading");
    expect(document.documentElement.getAttribute("data-theme")).toBe("reading");
    expect(localStorage.getItem("nuvak:theme")).toBe("reading");
  });

  it("works with unusable storage: the default reads, the choice still applies", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(applyStoredTheme()).toBe("light");
    useThemeStore.getState().set("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});
