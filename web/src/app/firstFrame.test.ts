import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_THEME, readTheme, THEME_KEY } from "../theme/themes";
import { themeBootScript } from "./firstFrame";

describe("the theme script of the first frame", () => {
  afterEach(() => document.documentElement.removeAttribute("data-theme"));

  it.each([
    ["dark", "dark"],
    ["high-contrast", "high-contrast"],
    ["reading", "reading"],
    ["light", "light"],
    // Unknown or absent: the default theme's colours, which are the page's own without the attribute.
    ["sepia", null],
    [null, null],
  ] as const)("stored %s gives data-theme %s, as the app's own reading does", (stored, applied) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    new Function(themeBootScript())();
    expect(document.documentElement.getAttribute("data-theme")).toBe(applied);
    expect(readTheme()).toBe(applied ?? DEFAULT_THEME);
  });

  it("leaves the default when storage cannot be read", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get: () => {
        throw new Error("storage disabled");
      },
    });
    try {
      expect(() => new Function(themeBootScript())()).not.toThrow();
      expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});
