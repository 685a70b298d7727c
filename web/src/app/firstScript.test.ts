// The start's questions as the page's first script sends them, over the fake native side: which
// windows send them, and that the entry and the start take them rather than asking again.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { windowKind } from "./gate";
import { pendingUiLog } from "../lib/uiLog";
import { EARLY_QUESTIONS_GLOBAL } from "../cloud/earlyQuestions";
import { startQuestionsBootScript } from "./firstFrame";
import { startCloud, useCloudAuth } from "../cloud/sessionStore";
import { askStartQuestions, whenStartAnswered } from "../cloud/startQuestions";

const ADDRESS = "https://bulut.example";
let fake: FakeControl;

const runFirstScript = () => new Function(startQuestionsBootScript())();
const asked = () => fake.calls.map((c) => c.cmd);
const left = () => (window as unknown as Record<string, unknown>)[EARLY_QUESTIONS_GLOBAL];

beforeEach(() => {
  fake = installFakeBridge();
  fake.respond("cloud_get_api_url", { value: ADDRESS });
  fake.respond("cloud_get_last_user", { value: null });
  fake.respond("cloud_load_tokens", { value: null });
});

afterEach(() => {
  delete (window as unknown as Record<string, unknown>)[EARLY_QUESTIONS_GLOBAL];
  window.history.replaceState(null, "", "/");
});

describe("the start's questions sent by the page's first script", () => {
  it.each([
    ["the main window", "/"],
    ["a companion key without a value", "/?authPanel="],
    ["an auth panel", "/?authPanel=a1&target=x"],
    ["a capture preview", "/?capturePreview=c1"],
    ["a report window", "/?reportRun=r1"],
  ])("are sent in exactly the windows the entry counts as main: %s", (_n, address) => {
    window.history.replaceState(null, "", address);
    runFirstScript();
    const main = windowKind(window.location.search).kind === "main";
    expect(asked()).toEqual(main ? ["cloud_get_api_url", "cloud_get_last_user"] : []);
    expect(left() !== undefined).toBe(main);
  });

  it("outside the desktop application nothing is sent and nothing left", () => {
    delete (window as unknown as Record<string, unknown>).__NUVAK__;
    expect(runFirstScript).not.toThrow();
    expect(left()).toBeUndefined();
  });

  it("the entry takes them instead of asking again, and the start uses their answers", async () => {
    runFirstScript();
    askStartQuestions();
    expect(left()).toBeUndefined();
    await whenStartAnswered(250);
    await startCloud();
    expect(asked().filter((c) => c !== "cloud_load_tokens" && c !== "frontend_log_batch")).toEqual([
      "cloud_get_api_url",
      "cloud_get_last_user",
    ]);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, startSettled: true, isInitializing: false });
  });

  it("a call that throws reaches the start as a failed answer, logged, not asked again", async () => {
    const invoke = fake.bridge.invoke;
    fake.bridge.invoke = (cmd: string, args: object = {}) => {
      if (cmd === "cloud_get_last_user") throw new Error("köprü kapalı");
      return invoke(cmd, args);
    };
    runFirstScript();
    fake.bridge.invoke = invoke;
    askStartQuestions();
    await startCloud();
    expect(fake.callsOf("cloud_get_last_user")).toHaveLength(0);
    const lines = pendingUiLog().entries.map((e) => e.message);
    expect(lines.some((m) => /^failed: cloud_get_last_user \d+ms — köprü kapalı$/.test(m))).toBe(true);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, startSettled: true });
  });
});
