import { afterEach, describe, expect, it } from "vitest";
import { THEME_KEY } from "../theme/themes";
import { themeBootScript } from "./firstFrame";

const runBoot = () => new Function(themeBootScript())();

describe("the theme script of the first frame", () => {
  afterEach(() => document.documentElement.removeAttribute("data-theme"));

  it.each([
    ["dark", "dark"],
    ["high-contrast", "high-contrast"],
    ["reading", "reading"],
    ["light", "light"],
    ["sepia", "light"],
    [null, "light"],
  ] as const)("stored %s applies and keeps %s", (stored, applied) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    runBoot();
    expect(document.documentElement.getAttribute("data-theme")).toBe(applied);
    expect(localStorage.getItem(THEME_KEY)).toBe(applied);
  });

  it("applies the default when storage cannot be read", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get: () => {
        throw new Error("storage disabled");
      },
    });
    try {
      expect(runBoot).not.toThrow();
      expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});
