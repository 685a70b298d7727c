import { describe, expect, it } from "vitest";
import { cutUnits, wellFormed } from "./text";

const PAIR = "\uD83D\uDE00"; // one emoji, two code units

describe("cut_units", () => {
  it.each([
    ["shorter than the cut", "abc", 5, "abc"],
    ["exactly the cut", "abcde", 5, "abcde"],
    ["plain cut", "abcdef", 5, "abcde"],
    ["cut falls between the halves of a pair", "abcd" + PAIR, 5, "abcd"],
    ["cut falls right after a pair", "abc" + PAIR + "x", 5, "abc" + PAIR],
    ["Turkish letters are one unit each", "şğüıöç", 3, "şğü"],
  ])("%s", (_name, text, max, expected) => {
    expect(cutUnits(text, max)).toBe(expected);
  });
});

describe("well_formed", () => {
  it.each([
    ["valid text unchanged", "a" + PAIR + "ş", "a" + PAIR + "ş"],
    ["lone high surrogate at the end", "ab\uD83D", "ab\uFFFD"],
    ["lone low surrogate at the start", "\uDE00ab", "\uFFFDab"],
    ["two high surrogates then a low one", "\uD83D\uD83D\uDE00", "\uFFFD" + PAIR],
    ["reversed pair", "\uDE00\uD83D", "\uFFFD\uFFFD"],
  ])("%s", (_name, text, expected) => {
    expect(wellFormed(text)).toBe(expected);
  });

  it("gives text that survives a UTF-8 round trip", () => {
    const out = wellFormed("x\uD800y\uDFFFz");
    expect(new TextDecoder().decode(new TextEncoder().encode(out))).toBe(out);
  });
});
