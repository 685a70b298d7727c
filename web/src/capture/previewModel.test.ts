import { describe, expect, it } from "vitest";
import {
  find_matches,
  fold_for_search,
  history_redo,
  history_replaced,
  history_start,
  history_typed,
  history_undo,
  replace_all,
  scan_patterns,
  scroll_for,
  MAX_FINDINGS,
} from "./previewModel";

const NUMBER = "9+ haneli sayı (TC/telefon/protokol olabilir)";
const MAIL = "e-posta deseni";
const DATE = "tarih deseni";
const found = (text: string) => scan_patterns(text).map((f) => [text.slice(f.start, f.end), f.label]);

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
    const findings = scan_patterns(text);
    expect(findings.map((f) => text.slice(f.start, f.end))).toEqual(["2024-05-07"]);
  });

  it.each([
    ["broken JSON is scanned as it is", '{"startedAt": "2024-05-06 10:00",', ["2024-05-06"]],
    ["an empty timestamp blanks nothing", '{"startedAt": "", "x": "2024-05-06"}', ["2024-05-06"]],
    ["a non-text timestamp blanks nothing", '{"startedAt": 202405061, "x": "1/2/2024"}', ["202405061", "1/2/2024"]],
  ])("%s", (_name, text, expected) => {
    expect(scan_patterns(text).map((f) => text.slice(f.start, f.end))).toEqual(expected);
  });

  it("stops at 5000 findings", () => {
    const text = "123456789 ".repeat(MAX_FINDINGS + 10);
    expect(scan_patterns(text)).toHaveLength(MAX_FINDINGS);
  });
});

describe("search", () => {
  it("keeps the length of every text it folds", () => {
    const text = "İSTANBUL ıİiI Straße ǅ 😀 ΣΑΣ";
    expect(fold_for_search(text)).toHaveLength(text.length);
    expect(fold_for_search("İıIi")).toBe("iiii");
  });

  it.each([
    ["lower case finds capitals", "ab AB", "ab", [0, 3]],
    ["ali finds ALİ and ALI", "ALİ ALI ali", "ali", [0, 4, 8]],
    ["an İ does not shift later matches", "İİİ veli VELİ", "veli", [4, 9]],
    ["a capital query finds lower case", "aaa", "A", [0, 1, 2]],
    ["no overlaps", "aaaa", "aa", [0, 2]],
    ["empty query finds nothing", "abc", "", []],
  ])("%s", (_name, text, query, starts) => {
    expect(find_matches(text, query).map((m) => m.start)).toEqual(starts);
  });

  it("replaces every match with a text of another length at the right places", () => {
    const text = "Ad: ALİ, baba: Ali, kardeş: ali";
    expect(replace_all(text, find_matches(text, "ali"), "***")).toBe("Ad: ***, baba: ***, kardeş: ***");
    expect(replace_all(text, find_matches(text, "ali"), "")).toBe("Ad: , baba: , kardeş: ");
  });
});

describe("undo history", () => {
  it("joins typing within 600 ms into one step", () => {
    let h = history_start("");
    h = history_typed(h, "a", 1000);
    h = history_typed(h, "ab", 1200);
    h = history_typed(h, "abc", 1400);
    expect(history_undo(h).text).toBe("");
  });

  it("makes a step of each change 700 ms apart", () => {
    let h = history_start("");
    h = history_typed(h, "a", 1000);
    h = history_typed(h, "ab", 1700);
    h = history_typed(h, "abc", 2400);
    const texts = [];
    for (let i = 0; i < 3; i++) {
      h = history_undo(h);
      texts.push(h.text);
    }
    expect(texts).toEqual(["ab", "a", ""]);
  });

  it("undoes a replacement in one step, and a new edit empties redo", () => {
    let h = history_start("x ali y ali");
    h = history_typed(h, "x ali y ali!", 0);
    h = history_replaced(h, "x - y -!");
    h = history_undo(h);
    expect(h.text).toBe("x ali y ali!");
    expect(history_redo(h).text).toBe("x - y -!");
    h = history_typed(h, "x ali y ali!?", 100);
    expect(h.redo).toEqual([]);
  });

  it("starts a new step after undo or redo, however soon the next key comes", () => {
    let h = history_start("");
    h = history_typed(h, "a", 0);
    h = history_typed(h, "ab", 1000);
    h = history_undo(h); // "a"
    h = history_typed(h, "ac", 1001);
    expect(history_undo(h).text).toBe("a");
  });
});

it.each([
  ["the first line stays at the top", "a\nb", 0, 16, 100, 0],
  ["a far line sits in the middle", "\n".repeat(20) + "x", 20, 16, 100, 270],
])("scroll: %s", (_name, text, pos, lh, visible, expected) => {
  expect(scroll_for(text, pos, lh, visible)).toBe(expected);
});
