// The web's event table against the native one: the names the native side declares in
// src/core/events.hpp are exactly the names typed here, each once.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { eventNames } from "./events";

const NATIVE = readFileSync(resolve(import.meta.dirname, "../../../src/core/events.hpp"), "utf8");

/** The quoted names of the header's `inline constexpr std::string_view k… = "…";` lines. */
function nativeNames(header: string): string[] {
  const declared = /inline constexpr std::string_view k\w+\s*=\s*"([^"]+)";/g;
  return [...header.matchAll(declared)].map((m) => m[1]);
}

/** The constants the header's kAll list names. */
function nativeListed(header: string): string[] {
  const list = /kAll = \{([^}]*)\}/.exec(header);
  return list ? [...list[1].matchAll(/k\w+/g)].map((m) => m[0]) : [];
}

describe("the event table", () => {
  it("names on the web exactly the native names", () => {
    const native = nativeNames(NATIVE);
    expect(native.length).toBeGreaterThan(0);
    expect([...eventNames].sort()).toEqual([...native].sort());
  });

  it("lists each name once on both sides, and every native constant in kAll", () => {
    expect(new Set(eventNames).size).toBe(eventNames.length);
    const constants = [...NATIVE.matchAll(/inline constexpr std::string_view (k\w+)\s*=/g)].map((m) => m[1]);
    expect([...nativeListed(NATIVE)].sort()).toEqual([...constants].sort());
    expect(new Set(nativeNames(NATIVE)).size).toBe(constants.length);
  });
});
