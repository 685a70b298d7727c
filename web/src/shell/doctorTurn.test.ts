// Which work the page still takes after the turns that follow the one it began in.
import { describe, expect, it } from "vitest";
import { changeDoctor, currentTurn, isLive, isSameDoctor, settleTurn } from "./doctorTurn";

type Step = ["change" | "settle", string | null];

describe("a turn taken for work", () => {
  it.each<[string, boolean, boolean, Step[]]>([
    ["nothing happens yet", false, true, []],
    ["the turn it began in settles", true, true, [["settle", "dr-a"]]],
    ["another doctor's change answers first", false, true, [["settle", "dr-b"]]],
    ["the doctor leaves", false, false, [["change", "dr-b"]]],
    [
      "the doctor signs out",
      false,
      false,
      [
        ["change", null],
        ["settle", null],
      ],
    ],
    [
      "the doctor leaves and comes back",
      false,
      false,
      [
        ["settle", "dr-a"],
        ["change", "dr-b"],
        ["settle", "dr-b"],
        ["change", "dr-a"],
        ["settle", "dr-a"],
      ],
    ],
  ])("at a change to dr-a, when %s: live %s, same doctor %s", (_, live, same, steps) => {
    const turn = changeDoctor("dr-a");
    for (const [kind, userId] of steps) {
      if (kind === "change") changeDoctor(userId);
      else settleTurn(userId);
    }
    expect(isSameDoctor(turn)).toBe(same);
    // Live: the work may go on with the native side's answers (in the settled turn, if it settled).
    expect(isLive(currentTurn()) && isSameDoctor(turn)).toBe(live);
  });

  it("taken in a settled turn, it is live until the next change", () => {
    const turn = changeDoctor("dr-a");
    settleTurn("dr-a");
    const settled = currentTurn();
    expect([isLive(turn), isLive(settled)]).toEqual([false, true]);
    changeDoctor("dr-b");
    expect([isLive(settled), isSameDoctor(settled)]).toEqual([false, false]);
  });
});
