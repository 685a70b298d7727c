import { describe, expect, it } from "vitest";
import {
  findMatches,
  foldByTable,
  foldForSearch,
  historyRedo,
  historyReplaced,
  historyStart,
  historyTyped,
  historyUndo,
  replaceAll,
  scanPatterns,
  scrollFor,
  MAX_FINDINGS,
} from "./previewModel";

const NUMBER = "9+ haneli sayı (TC/telefon/protokol olabilir)";
const MAIL = "e-posta deseni";
const DATE = "tarih deseni";
const found = (text: string) => scanPatterns(text).map((f) => [text.slice(f.start, f.end), f.label]);

describe("suspicious patterns", () => {
  it.each([
    ["ten digits", "no 1234567890 son", [["1234567890", NUMBER]]],
    ["eight digits", "no 12345678", []],
    [
      "eleven digits next to a date, by position",
      "01.02.2024 12345678901",
      [
        ["01.02.2024", DATE],
        ["12345678901", NUMBER],
      ],
    ],
    ["an e-mail address", '"a.b+c@x-y.com.tr"', [["a.b+c@x-y.com.tr", MAIL]]],
    ["a slash date", "1/2/2024", [["1/2/2024", DATE]]],
    ["an ISO date", "2024-01-02", [["2024-01-02", DATE]]],
    ["mixed separators", "1.2/2024", [["1.2/2024", DATE]]],
    ["month and year only", "12.2024", []],
    ["a date inside a longer number is no whole word", "x11/12/20245", []],
    ["a number that is the whole text", "123456789", [["123456789", NUMBER]]],
    [
      "matches at both ends",
      "01.02.2024 ve a@b.co",
      [
        ["01.02.2024", DATE],
        ["a@b.co", MAIL],
      ],
    ],
    [
      "two patterns over the same characters: both, the earlier pattern first",
      "123456789@x.com",
      [
        ["123456789", NUMBER],
        ["123456789@x.com", MAIL],
      ],
    ],
    [
      "overlapping dates of the two date patterns",
      "01.02.2024-05-06",
      [
        ["01.02.2024", DATE],
        ["2024-05-06", DATE],
      ],
    ],
    [
      "adjacent numbers split by one letter",
      "123456789a987654321",
      [
        ["123456789", NUMBER],
        ["987654321", NUMBER],
      ],
    ],
  ])("%s", (_name, text, expected) => {
    expect(found(text)).toEqual(expected);
  });

  it("blanks only the capture's own timestamps, keeping positions", () => {
    const capture = {
      startedAt: "2024-05-06T10:00:00.000Z",
      finishedAt: "2024-05-06T10:05:00.000Z",
      requests: [{ path: "/hasta/2024-05-07" }],
    };
    const text = JSON.stringify(capture, null, 2);
    const findings = scanPatterns(text);
    expect(findings.map((f) => text.slice(f.start, f.end))).toEqual(["2024-05-07"]);
  });

  it.each([
    ["broken JSON is scanned as it is", '{"startedAt": "2024-05-06 10:00",', ["2024-05-06"]],
    ["an empty timestamp blanks nothing", '{"startedAt": "", "x": "2024-05-06"}', ["2024-05-06"]],
    ["a non-text timestamp blanks nothing", '{"startedAt": 202405061, "x": "1/2/2024"}', ["202405061", "1/2/2024"]],
  ])("%s", (_name, text, expected) => {
    expect(scanPatterns(text).map((f) => text.slice(f.start, f.end))).toEqual(expected);
  });

  it("stops at 5000 findings", () => {
    const text = "123456789 ".repeat(MAX_FINDINGS + 10);
    expect(scanPatterns(text)).toHaveLength(MAX_FINDINGS);
  });
});

describe("search", () => {
  it("keeps the length of every text it folds", () => {
    const text = "İSTANBUL ıİiI Straße ǅ 😀 ΣΑΣ";
    expect(foldForSearch(text)).toHaveLength(text.length);
    expect(foldForSearch("İıIi")).toBe("iiii");
  });

  it.each([
    ["lower case finds capitals", "ab AB", "ab", [0, 3]],
    ["ali finds ALİ and ALI", "ALİ ALI ali", "ali", [0, 4, 8]],
    ["an İ does not shift later matches", "İİİ veli VELİ", "veli", [4, 9]],
    ["a capital query finds lower case", "aaa", "A", [0, 1, 2]],
    ["no overlaps", "aaaa", "aa", [0, 2]],
    ["empty query finds nothing", "abc", "", []],
  ])("%s", (_name, text, query, starts) => {
    expect(findMatches(text, query).map((m) => m.start)).toEqual(starts);
  });

  it.each([
    [
      "each of İ I ı i finds all four",
      "İIıi",
      "ı",
      [
        [0, 1],
        [1, 2],
        [2, 3],
        [3, 4],
      ],
    ],
    [
      "a dotted capital query",
      "işlem İŞLEM ışlem IŞLEM",
      "İŞLEM",
      [
        [0, 5],
        [6, 11],
        [12, 17],
        [18, 23],
      ],
    ],
    [
      "at both ends of the text",
      "işlem ve İşlem",
      "işlem",
      [
        [0, 5],
        [9, 14],
      ],
    ],
    ["the whole text", "İstanbul", "istanbul", [[0, 8]]],
    [
      "adjacent matches",
      "İiİi",
      "ii",
      [
        [0, 2],
        [2, 4],
      ],
    ],
    ["overlapping places take the earlier one", "ıııı", "III", [[0, 3]]],
    ["a query longer than the text", "ali", "alii", []],
    ["positions stay those of the text after a wide capital", "ǅİ ali", "ali", [[3, 6]]],
  ])("matches: %s", (_name, text, query, ranges) => {
    expect(findMatches(text, query).map((m) => [m.start, m.end])).toEqual(ranges);
  });

  it("replaces every match with a text of another length at the right places", () => {
    const text = "Ad: ALİ, baba: Ali, kardeş: ali";
    expect(replaceAll(text, findMatches(text, "ali"), "***")).toBe("Ad: ***, baba: ***, kardeş: ***");
    expect(replaceAll(text, findMatches(text, "ali"), "")).toBe("Ad: , baba: , kardeş: ");
  });
});

describe("undo history", () => {
  it("joins typing within 600 ms into one step", () => {
    let h = historyStart("");
    h = historyTyped(h, "a", 1000);
    h = historyTyped(h, "ab", 1200);
    h = historyTyped(h, "abc", 1400);
    expect(historyUndo(h).text).toBe("");
  });

  it("makes a step of each change 700 ms apart", () => {
    let h = historyStart("");
    h = historyTyped(h, "a", 1000);
    h = historyTyped(h, "ab", 1700);
    h = historyTyped(h, "abc", 2400);
    const texts = [];
    for (let i = 0; i < 3; i++) {
      h = historyUndo(h);
      texts.push(h.text);
    }
    expect(texts).toEqual(["ab", "a", ""]);
  });

  it("undoes a replacement in one step, and a new edit empties redo", () => {
    let h = historyStart("x ali y ali");
    h = historyTyped(h, "x ali y ali!", 0);
    h = historyReplaced(h, "x - y -!");
    h = historyUndo(h);
    expect(h.text).toBe("x ali y ali!");
    expect(historyRedo(h).text).toBe("x - y -!");
    h = historyTyped(h, "x ali y ali!?", 100);
    expect(h.redo).toEqual([]);
  });

  it("starts a new step after undo or redo, however soon the next key comes", () => {
    let h = historyStart("");
    h = historyTyped(h, "a", 0);
    h = historyTyped(h, "ab", 1000);
    h = historyUndo(h); // "a"
    h = historyTyped(h, "ac", 1001);
    expect(historyUndo(h).text).toBe("a");
  });
});

it.each([
  ["the first line stays at the top", "a\nb", 0, 16, 100, 0],
  ["a far line sits in the middle", "\n".repeat(20) + "x", 20, 16, 100, 270],
])("scroll: %s", (_name, text, pos, lh, visible, expected) => {
  expect(scrollFor(text, pos, lh, visible)).toBe(expected);
});

describe("the fast paths agree with the plain definitions", () => {
  // A small seeded generator: the same texts on every run.
  function texts(alphabet: string, count: number, length: number): string[] {
    let seed = 12345;
    const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
    return Array.from({ length: count }, () =>
      Array.from({ length: 1 + (next() % length) }, () => alphabet[next() % alphabet.length]).join(""),
    );
  }

  it("finds the e-mail pattern where its global regex does", () => {
    const plain = /[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+\.[A-Za-z0-9_.]+/g;
    for (const text of texts("ab.@-_+1 x@.", 3000, 40)) {
      const want = [...text.matchAll(plain)].map((m) => [m.index, m.index! + m[0].length]);
      const got = scanPatterns(text)
        .filter((f) => f.label === "e-posta deseni")
        .map((f) => [f.start, f.end]);
      expect(got, JSON.stringify(text)).toEqual(want);
    }
  });

  it("folds like the table, character by character", () => {
    for (const text of texts("aAıIiİŞşÇçĞğÖöÜüΣσß€ǅ😀\u0130x", 500, 30)) {
      expect(foldForSearch(text), text).toBe(foldByTable(text));
    }
  });
});
