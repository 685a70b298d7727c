import { describe, expect, it } from "vitest";
import {
  dateKey,
  daysBetween,
  fold,
  formatDateFull,
  formatDateShort,
  formatDateTime,
  hasWord,
  parseDate,
  sexText,
  wordRegex,
} from "./turkish";

describe("dates", () => {
  it.each([
    ["2026-03-14", "14 Mart 2026", "14 Mart 2026", "14 Mart"],
    ["2026-03-14T08:30", "14 Mart 2026", "14 Mart 2026, 08:30", "14 Mart"],
    ["2026-03-14 08:30", "14 Mart 2026", "14 Mart 2026, 08:30", "14 Mart"],
    ["7.3.1985", "7 Mart 1985", "7 Mart 1985", "7 Mart"],
    ["07.03.1985 08:30", "7 Mart 1985", "7 Mart 1985, 08:30", "7 Mart"],
    ["1.1.2026", "1 Ocak 2026", "1 Ocak 2026", "1 Ocak"],
    ["31.12.2025", "31 Aralık 2025", "31 Aralık 2025", "31 Aralık"],
    // Engine stamps: seconds, a fraction and a zone are read past; the time is shown as written.
    ["2026-03-14T08:30:12", "14 Mart 2026", "14 Mart 2026, 08:30", "14 Mart"],
    ["2026-03-14T08:30:12.345Z", "14 Mart 2026", "14 Mart 2026, 08:30", "14 Mart"],
    ["2026-03-14T23:30:00+03:00", "14 Mart 2026", "14 Mart 2026, 23:30", "14 Mart"],
    ["14.3.2026 08:30:59", "14 Mart 2026", "14 Mart 2026, 08:30", "14 Mart"],
    // Unreadable: shown unchanged (full) or by their first five characters (short).
    ["dün akşam", "dün akşam", "dün akşam", "dün a"],
    ["2026-03-14 sabah", "2026-03-14 sabah", "2026-03-14 sabah", "2026-"],
    ["2026-02-30", "2026-02-30", "2026-02-30", "2026-"],
    ["2026-03-14T25:00", "2026-03-14T25:00", "2026-03-14T25:00", "2026-"],
    ["", "—", "—", ""],
  ])("%j → %j / %j / %j", (input, full, withTime, short) => {
    expect(formatDateFull(input)).toBe(full);
    expect(formatDateTime(input)).toBe(withTime);
    expect(formatDateShort(input)).toBe(short);
  });

  it("names every month as the hospital writes it", () => {
    const names = Array.from({ length: 12 }, (_, i) => formatDateShort(`1.${i + 1}.2026`).slice(2));
    expect(names).toEqual([
      "Ocak",
      "Şubat",
      "Mart",
      "Nisan",
      "Mayıs",
      "Haziran",
      "Temmuz",
      "Ağustos",
      "Eylül",
      "Ekim",
      "Kasım",
      "Aralık",
    ]);
  });

  it("sorts a timed entry after an untimed one of the same day but before any later day", () => {
    const keys = ["2026-03-14 23:59", "2026-03-15", "14.3.2026", "bozuk"].map(dateKey);
    expect(keys).toEqual([202603142359, 202603150000, 202603140000, 0]);
    expect(dateKey("2026-03-15")).toBeGreaterThan(dateKey("2026-03-14 23:59"));
  });

  it("counts day gaps from the dates, not from their sort keys", () => {
    // Across a month end the keys differ by 70 "days"; the calendar says 1.
    expect(daysBetween("2026-02-28", "2026-03-01")).toBe(1);
    expect(daysBetween("2026-03-14 20:00", "2026-03-15 08:00")).toBe(0.5);
    expect(daysBetween("bozuk", "2026-03-15")).toBeNull();
    expect(parseDate(42)).toBeNull();
  });

  it("reads a stamp alike on every call, and no caller can change what the next one reads", () => {
    const first = parseDate("2026-03-14 08:30");
    expect(parseDate("2026-03-14 08:30")).toEqual({ y: 2026, m: 3, d: 14, time: { h: 8, min: 30 } });
    expect(() => Object.assign(first!, { d: 15 })).toThrow(TypeError);
    expect(() => Object.assign(first!.time!, { h: 9 })).toThrow(TypeError);
    expect(formatDateTime("2026-03-14 08:30")).toBe("14 Mart 2026, 08:30");
    // Unreadable and overlong texts read the same each time too.
    expect(parseDate("2026-02-30")).toBeNull();
    expect(parseDate("2026-02-30")).toBeNull();
    const long = "2026-03-14" + " ".repeat(80);
    expect(parseDate(long)).toEqual({ y: 2026, m: 3, d: 14, time: null });
  });
});

describe("Turkish keyword tests", () => {
  it.each([
    ["NEGATIVE", "negative"],
    ["POSITIVE", "positive"],
    ["VIRAL PANEL", "viral panel"],
    ["İDRAR", "idrar"],
    ["IDRAR", "idrar"],
    ["Üreme SAPTANMADI", "üreme saptanmadi"],
  ])("folds %j to %j", (input, folded) => {
    expect(fold(input)).toBe(folded);
  });

  it("folds the same text alike on every call, short or long", () => {
    const long = "KLEBSİELLA PNEUMONIAE ÜREDI; ".repeat(10);
    for (const text of ["IDRAR", long]) {
      const first = fold(text);
      expect(fold(text)).toBe(first);
    }
    expect(fold(long)).toBe("klebsiella pneumoniae üredi; ".repeat(10));
  });

  it("shares a word regex between calls, but never a global one, which keeps its position", () => {
    expect(wordRegex(["vre"])).toBe(wordRegex(["vre"]));
    const g = wordRegex(["vre"], "g");
    expect(g).not.toBe(wordRegex(["vre"], "g"));
    expect(g.test("vre vre")).toBe(true);
    expect(wordRegex(["vre"], "g").test("vre")).toBe(true);
  });

  it.each([
    ["İESEF 1 G FLAKON", ["iesef"], true],
    ["IESEF", ["iesef"], true],
    ["PRİESEF 1 G", ["iesef"], false],
    ["İESEFİ", ["iesef"], false],
    ["Klebsiella saptandı.", ["saptandi"], true],
    ["saptandığı", ["saptandi"], false],
    ["VRE tarama", ["vre"], true],
    ["VREŞ", ["vre"], false],
  ] as const)("as a word: %j in %j → %j", (text, words, found) => {
    expect(hasWord(text, words)).toBe(found);
  });

  it.each([
    ["E", "Erkek"],
    ["1", "Erkek"],
    ["erkek", "Erkek"],
    ["K", "Kadın"],
    ["2", "Kadın"],
    ["kadın", "Kadın"],
    ["KADIN", "Kadın"],
    ["kadin", "Kadın"],
    ["X", ""],
    ["", ""],
  ])("sex %j → %j", (input, out) => {
    expect(sexText(input)).toBe(out);
  });
});
