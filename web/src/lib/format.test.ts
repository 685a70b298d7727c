// Money in Turkish form.
import { describe, expect, it } from "vitest";
import { formatMoney } from "./format";

describe("format_money", () => {
  it.each([
    [12345, "123,45 ₺"],
    [-150, "-1,50 ₺"],
    [0, "0,00 ₺"],
    [123456789, "1.234.567,89 ₺"],
  ])("%d", (minor, text) => {
    expect(formatMoney(minor)).toBe(text);
  });
});
