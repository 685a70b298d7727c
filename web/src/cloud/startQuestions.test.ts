// The cloud start's first questions, sent by the page before the app runs, over the fake native
// side: who takes their answers, and that nothing is asked twice or acted on late.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { pendingUiLog } from "../lib/uiLog";
import { getBaseUrl } from "./client";
import { startCloud, useCloudAuth } from "./sessionStore";
import { askStartQuestions, whenStartAnswered } from "./startQuestions";

const ADDRESS = "https://bulut.example";
let fake: FakeControl;

beforeEach(() => {
  fake = installFakeBridge();
  fake.respond("cloud_get_api_url", { value: ADDRESS });
  fake.respond("cloud_get_last_user", { value: null });
  fake.respond("cloud_load_tokens", { value: null });
});

const asked = (cmd: string) => fake.callsOf(cmd).length;

describe("the start's questions sent early", () => {
  it("are sent at once, both, before anything else, and only once per page", () => {
    askStartQuestions();
    askStartQuestions();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["cloud_get_api_url", "cloud_get_last_user"]);
  });

  it.each([
    ["no last user", null, 0],
    ["a last user without saved tokens", "u1", 1],
  ])("the first start takes their answers instead of asking again: %s", async (_n, lastUser, tokenReads) => {
    fake.respond("cloud_get_last_user", { value: lastUser });
    askStartQuestions();
    await startCloud();
    expect([asked("cloud_get_api_url"), asked("cloud_get_last_user"), asked("cloud_load_tokens")]).toEqual([
      1,
      1,
      tokenReads,
    ]);
    expect(getBaseUrl()).toBe(ADDRESS);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, startSettled: true, isInitializing: false });
  });

  it("a later start asks anew", async () => {
    askStartQuestions();
    await startCloud();
    await startCloud();
    expect([asked("cloud_get_api_url"), asked("cloud_get_last_user")]).toEqual([2, 2]);
  });

  it("an answer the first start did not use is dropped, not taken by a later start", async () => {
    fake.respond("cloud_get_api_url", { error: "ayar okunamadı" });
    askStartQuestions();
    await startCloud();
    expect(useCloudAuth.getState().error).toBe("Cloud config okunamadı: ayar okunamadı");
    // Meanwhile the doctor signed in and out elsewhere: the early answer names someone else.
    fake.respond("cloud_get_api_url", { value: ADDRESS });
    fake.respond("cloud_get_last_user", { value: "u2" });
    await startCloud();
    expect(asked("cloud_get_last_user")).toBe(2);
    expect(fake.callsOf("cloud_load_tokens").map((c) => c.args)).toEqual([{ userId: "u2" }]);
  });

  it("a failed early question is logged as a failed call", async () => {
    fake.respond("cloud_get_last_user", { error: "depo kilitli" });
    askStartQuestions();
    await startCloud();
    const lines = pendingUiLog().entries.map((e) => e.message);
    expect(lines.some((m) => /^failed: cloud_get_last_user \d+ms — depo kilitli$/.test(m))).toBe(true);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, startSettled: true });
  });

  it("outside the desktop application nothing is sent and the start asks as before", async () => {
    delete (window as unknown as Record<string, unknown>).__NUVAK__;
    askStartQuestions();
    fake = installFakeBridge();
    fake.respond("cloud_get_api_url", { value: ADDRESS });
    fake.respond("cloud_get_last_user", { value: null });
    await startCloud();
    expect([asked("cloud_get_api_url"), asked("cloud_get_last_user")]).toEqual([1, 1]);
  });
});

describe("the address written back at start", () => {
  it("the start goes on while the write is still unanswered", async () => {
    fake.respond("cloud_get_api_url", { value: "" });
    const write = fake.defer("cloud_set_api_url");
    await startCloud();
    expect(useCloudAuth.getState()).toMatchObject({ user: null, startSettled: true, isInitializing: false });
    expect(asked("cloud_set_api_url")).toBe(1);
    write.resolve(null);
  });
});

describe("the wait for the early answers before the app starts", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** Whether `p` has settled once everything already queued has run. */
  async function hasSettled(p: Promise<void>): Promise<boolean> {
    let done = false;
    void p.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    return done;
  }

  it.each([
    ["both answered", { value: ADDRESS }, { value: null }],
    ["the address failed", { error: "ayar okunamadı" }, { value: null }],
    ["the last user failed", { value: ADDRESS }, { error: "depo kilitli" }],
  ] as const)("ends when the second answer is in, not before: %s", async (_n, address, lastUser) => {
    vi.useFakeTimers();
    const a = fake.defer("cloud_get_api_url");
    const u = fake.defer("cloud_get_last_user");
    askStartQuestions();
    const wait = whenStartAnswered(250);
    const settle = (gate: typeof a, outcome: { value: unknown } | { error: unknown }) =>
      "error" in outcome ? gate.reject(outcome.error) : gate.resolve(outcome.value);
    settle(a, address);
    expect(await hasSettled(wait)).toBe(false);
    settle(u, lastUser);
    expect(await hasSettled(wait)).toBe(true);
  });

  it("ends after the limit when the native side does not answer", async () => {
    vi.useFakeTimers();
    fake.defer("cloud_get_api_url");
    fake.defer("cloud_get_last_user");
    askStartQuestions();
    const wait = whenStartAnswered(250);
    await vi.advanceTimersByTimeAsync(249);
    expect(await hasSettled(wait)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await hasSettled(wait)).toBe(true);
  });

  it("ends at once when nothing was asked", async () => {
    vi.useFakeTimers();
    expect(await hasSettled(whenStartAnswered(250))).toBe(true);
  });
});
