import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge";
import { CaptureEnded, openCapturePreview, runGuidedCapture } from "./flow";

const COMPANION = "auth-panel-guided-capture";
const WAITED = ["sidecar:capture_completed", "sidecar:capture_status", "nuvak://window-destroyed"];
const CAPTURE = { host: "hbys.example", requests: [], navigations: [] };

let fake: FakeControl;
let armedAtStart: number[] | null;
let status: { recording: boolean; lastOutcome: unknown };

function engine(overrides: Record<string, (p: any) => unknown> = {}) {
  fake.handle("sidecar_request", ({ msgType, payload }) => {
    if (overrides[msgType]) return overrides[msgType](payload);
    switch (msgType) {
      case "capture.start":
        armedAtStart = [...WAITED.map((e) => fake.listenerCount(e)), vi.getTimerCount()];
        return { success: true };
      case "capture.status":
        return status;
      case "capture.read":
        return { success: true, capture: CAPTURE };
      case "capture.stop":
        return { success: true };
      default:
        throw "unexpected " + msgType;
    }
  });
}

const sent = (type: string) =>
  fake
    .callsOf("sidecar_request")
    .filter((c) => c.args.msgType === type)
    .map((c) => c.args.payload);

/** Lets the flow run up to its wait for the end. */
async function started() {
  await vi.waitFor(() => expect(sent("capture.start")).toHaveLength(1));
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge({ windows: ["main"] });
  armedAtStart = null;
  status = { recording: true, lastOutcome: null };
  engine();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("guided capture", () => {
  it("opens the companion window in the capture flow with every waiter armed before the start", async () => {
    const run = runGuidedCapture("http://hbys.example/giris?a=1&b=2");
    await started();
    expect(fake.windows.get(COMPANION)).toEqual({
      url: "index.html?authPanel=guided-capture&target=http%3A%2F%2Fhbys.example%2Fgiris%3Fa%3D1%26b%3D2&flow=capture",
      title: "Guided gezinme — Nuvak",
      width: 380,
      height: 460,
      resizable: false,
      alwaysOnTop: true,
    });
    expect(sent("capture.start")).toEqual([{ accountId: "guided-capture", url: "http://hbys.example/giris?a=1&b=2" }]);
    // Two engine events, the window's end and the poll.
    expect(armedAtStart).toEqual([1, 1, 1, 1]);
    fake.fire("sidecar:capture_completed", { accountId: "guided-capture", captureId: "c-1" });
    await expect(run).resolves.toEqual({ captureId: "c-1", capture: CAPTURE });
    expect(sent("capture.read")).toEqual([{ captureId: "c-1" }]);
  });

  it("closes a companion window left open before opening a new one", async () => {
    fake.windows.set(COMPANION, { url: "eski" });
    const run = runGuidedCapture("http://h/");
    await started();
    expect(fake.windows.get(COMPANION)).toMatchObject({ title: "Guided gezinme — Nuvak" });
    fake.fire("sidecar:capture_completed", { accountId: "guided-capture", captureId: "c-1" });
    await run;
  });

  type Ending = [string, () => void, { captureId: string } | string];
  const endings: Ending[] = [
    [
      "the completion event",
      () => fake.fire("sidecar:capture_completed", { accountId: "guided-capture", captureId: "c-2" }),
      { captureId: "c-2" },
    ],
    [
      "a discarded status",
      () => fake.fire("sidecar:capture_status", { accountId: "guided-capture", state: "discarded" }),
      "",
    ],
    [
      "a rejected status",
      () =>
        fake.fire("sidecar:capture_status", {
          accountId: "guided-capture",
          state: "rejected",
          message: "Oturum düştü",
        }),
      "Oturum düştü",
    ],
    ["the companion window closed by the user", () => void fake.bridge.window.close(COMPANION), ""],
    [
      "the poll's completed outcome",
      () => (status = { recording: false, lastOutcome: { kind: "completed", captureId: "c-3" } }),
      { captureId: "c-3" },
    ],
    [
      "the poll's rejected outcome",
      () => (status = { recording: false, lastOutcome: { kind: "rejected", message: "Reddedildi" } }),
      "Reddedildi",
    ],
  ];

  it.each(endings)(
    "ends on %s, stops every waiter, sends the discard-stop and closes the window",
    async (_n, end, want) => {
      const run = runGuidedCapture("http://h/");
      const outcome = run.then(
        (r) => ({ captureId: r.captureId }),
        (e) => (e instanceof CaptureEnded ? e.message : "other: " + String(e)),
      );
      await started();
      // Events for another account change nothing.
      fake.fire("sidecar:capture_completed", { accountId: "başka", captureId: "x" });
      fake.fire("sidecar:capture_status", { accountId: "başka", state: "discarded" });
      end();
      await vi.advanceTimersByTimeAsync(2000);
      expect(await outcome).toEqual(want);
      expect(WAITED.map((e) => fake.listenerCount(e))).toEqual([0, 0, 0]);
      expect(vi.getTimerCount()).toBe(0);
      expect(sent("capture.stop")).toEqual([{ accountId: "guided-capture", discard: true }]);
      expect(fake.windows.has(COMPANION)).toBe(false);
    },
  );

  it.each([
    [
      "a refused start with its error",
      { "capture.start": () => ({ success: false, error: "Adres geçersiz" }) },
      "Adres geçersiz",
    ],
    ["a refused start without one", { "capture.start": () => ({ success: false }) }, "Gezinme başlatılamadı."],
    ["an unreadable capture", { "capture.read": () => ({ success: false }) }, "Kayıt okunamadı."],
    ["a read without a capture", { "capture.read": () => ({ success: true }) }, "Kayıt okunamadı."],
    [
      "a thrown read",
      {
        "capture.read": () => {
          throw "Motor kapalı";
        },
      },
      "Motor kapalı",
    ],
  ])("fails on %s and still cleans up", async (_n, overrides, message) => {
    engine(overrides);
    const run = runGuidedCapture("http://h/").catch((e) => e);
    await vi.waitFor(() => expect(sent("capture.start")).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(0);
    fake.fire("sidecar:capture_completed", { accountId: "guided-capture", captureId: "c-1" });
    const e = await run;
    expect(e).toBeInstanceOf(CaptureEnded);
    expect(e.message).toBe(message);
    expect(sent("capture.stop")).toEqual([{ accountId: "guided-capture", discard: true }]);
    expect(fake.windows.has(COMPANION)).toBe(false);
    expect(WAITED.map((ev) => fake.listenerCount(ev))).toEqual([0, 0, 0]);
  });

  it("ignores a failing discard-stop", async () => {
    engine({
      "capture.stop": () => {
        throw "Motor kapalı";
      },
    });
    const run = runGuidedCapture("http://h/");
    await started();
    fake.fire("sidecar:capture_completed", { accountId: "guided-capture", captureId: "c-1" });
    await expect(run).resolves.toMatchObject({ captureId: "c-1" });
  });
});

describe("capture preview opening", () => {
  const LABEL = "capture-preview-cap_1_2";

  async function opened() {
    await vi.waitFor(() => expect(fake.windows.has(LABEL)).toBe(true));
  }

  it("opens the preview window and is confirmed when the event came before the window went", async () => {
    const result = openCapturePreview("cap/1 2");
    await opened();
    expect(fake.windows.get(LABEL)).toEqual({
      url: "index.html?capturePreview=cap%2F1%202",
      title: "Gönderilecek kayıt — önizleme",
      width: 760,
      height: 660,
      resizable: true,
    });
    fake.fire("capture:preview_confirmed", { captureId: "cap/1 2" });
    await fake.bridge.window.close(LABEL);
    await expect(result).resolves.toBe(true);
    expect(fake.listenerCount("capture:preview_confirmed")).toBe(0);
  });

  it.each([
    ["no event", () => {}],
    ["an event for another capture", () => fake.fire("capture:preview_confirmed", { captureId: "başka" })],
  ])("is not confirmed with %s", async (_n, before) => {
    const result = openCapturePreview("cap/1 2");
    await opened();
    before();
    await fake.bridge.window.close(LABEL);
    await expect(result).resolves.toBe(false);
  });

  it("is not confirmed when the window cannot be made", async () => {
    fake.bridge.window.create = () => Promise.reject("pencere açılamadı");
    await expect(openCapturePreview("c")).resolves.toBe(false);
    expect(fake.listenerCount("nuvak://window-destroyed")).toBe(0);
  });

  it("closes an open preview of the same capture first", async () => {
    fake.windows.set(LABEL, { url: "eski" });
    const result = openCapturePreview("cap/1 2");
    await vi.waitFor(() => expect(fake.windows.get(LABEL)).toMatchObject({ resizable: true }));
    await fake.bridge.window.close(LABEL);
    await expect(result).resolves.toBe(false);
  });
});
