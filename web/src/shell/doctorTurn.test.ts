// Which work the page still takes after the turns that follow the one it began in.
import { describe, expect, it } from "vitest";
import { changeDoctor, currentTurn, isLive, isSameDoctor, settleTurn } from "./doctorTurn";

type Step = ["change" | "settle", string | null];

describe("a turn taken for work", () => {
  it.each<[string, Step[], boolean, boolean]>([
    ["nothing happens yet", [], false, true],
    ["the turn it began in settles", [["settle", "dr-a"]], true, true],
    ["another doctor's change answers first", [["settle", "dr-b"]], false, true],
    ["the doctor leaves", [["change", "dr-b"]], false, false],
    [
      "the doctor signs out",
      [
        ["change", null],
        ["settle", null],
      ],
      false,
      false,
    ],
    [
      "the doctor leaves and comes back",
      [
        ["settle", "dr-a"],
        ["change", "dr-b"],
        ["settle", "dr-b"],
        ["change", "dr-a"],
        ["settle", "dr-a"],
      ],
      false,
      false,
    ],
  ])("at a change to dr-a, when %s: live %s, same doctor %s", (_, steps, live, same) => {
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
