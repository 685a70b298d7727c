import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge";
import { flush_ui_log, format_console_args, install_ui_log_bridge, pendingUiLog, ui_log, ui_logger } from "./uiLog";

const batches = (fake: FakeControl) =>
  fake.callsOf("frontend_log_batch").map((c) => c.args.entries as { level: string; scope: string; message: string }[]);

const fill = (n: number, from = 0) => {
  for (let i = from; i < from + n; i++) ui_logger.info("test", "line " + i);
};

/** Lets pending promise chains (a flush in flight) run to their end. */
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("ui_log buffer and flush", () => {
  it("sends nothing for 49 lines and one batch at the 50th", async () => {
    const fake = installFakeBridge();
    fill(49);
    await settle();
    expect(batches(fake)).toEqual([]);
    fill(1, 49);
    await settle();
    expect(batches(fake)).toHaveLength(1);
    expect(batches(fake)[0].map((e) => e.message)).toEqual(Array.from({ length: 50 }, (_, i) => "line " + i));
    expect(pendingUiLog().entries).toEqual([]);
  });

  it("keeps lines logged during a flush for the next trigger and starts no second flush", async () => {
    const fake = installFakeBridge();
    const first = fake.defer("frontend_log_batch");
    fill(50);
    fill(60, 50); // reaches the threshold again while the first batch is on its way
    await flush_ui_log(); // a timer tick meanwhile does nothing
    expect(batches(fake)).toHaveLength(1);
    first.resolve(null);
    await settle();
    expect(pendingUiLog().entries).toHaveLength(60);
    await flush_ui_log();
    expect(batches(fake).map((b) => b.length)).toEqual([50, 60]);
    expect(batches(fake)[1][0].message).toBe("line 50");
  });

  it("counts lines refused by a full buffer and reports them last in the next batch", async () => {
    const fake = installFakeBridge();
    const gate = fake.defer("frontend_log_batch");
    fill(50); // this batch hangs, so the buffer behind it can fill up
    fill(400, 50);
    ui_logger.error("test", "refused 1");
    ui_logger.error("test", "refused 2");
    expect(pendingUiLog()).toMatchObject({ dropped: 2 });
    expect(pendingUiLog().entries).toHaveLength(400);
    gate.resolve(null);
    await settle();
    await flush_ui_log();
    const sent = batches(fake).slice(1).flat();
    expect(sent).toHaveLength(401);
    expect(sent[400]).toEqual({
      level: "warn",
      scope: "logger",
      message: "2 log satırı buffer dolu olduğu için düştü",
    });
    expect(sent.some((e) => e.message.startsWith("refused"))).toBe(false);
    expect(pendingUiLog().dropped).toBe(0);
  });

  it("sends a batch larger than the native side takes in parts of at most 200, in order", async () => {
    const fake = installFakeBridge();
    const gate = fake.defer("frontend_log_batch");
    fill(50);
    fill(401, 50); // 400 kept, 1 counted
    gate.resolve(null);
    await settle();
    await flush_ui_log();
    const parts = batches(fake).slice(1);
    expect(parts.map((p) => p.length)).toEqual([200, 200, 1]);
    expect(parts.flat().map((e) => e.message)).toEqual([
      ...Array.from({ length: 400 }, (_, i) => "line " + (i + 50)),
      "1 log satırı buffer dolu olduğu için düştü",
    ]);
  });

  it("goes on with the other parts when one part is refused, and never retries", async () => {
    const fake = installFakeBridge();
    let n = 0;
    fake.handle("frontend_log_batch", () => {
      n++;
      if (n === 1) throw "invalid args";
      return null;
    });
    fill(250, 0);
    await settle();
    await flush_ui_log();
    expect(batches(fake).map((b) => b.length)).toEqual([50, 200]);
    expect(pendingUiLog().entries).toEqual([]);
  });

  it("without the shell sends nothing, keeps 400 lines and counts the rest", async () => {
    fill(450);
    await flush_ui_log();
    expect(pendingUiLog().entries).toHaveLength(400);
    expect(pendingUiLog().dropped).toBe(50);
  });

  it("cuts a message to 2000 code units without splitting a surrogate pair", () => {
    installFakeBridge();
    const emoji = "\uD83D\uDE00";
    ui_log("info", "t", "a".repeat(1999) + emoji + "tail");
    ui_log("info", "t", "b".repeat(1998) + emoji + "tail");
    ui_log("info", "t", "lone \uD83D high");
    const [odd, even, lone] = pendingUiLog().entries.map((e) => e.message);
    expect(odd).toBe("a".repeat(1999));
    expect(even).toBe("b".repeat(1998) + emoji);
    expect(lone).toBe("lone \uFFFD high");
  });
});

describe("format_console_args", () => {
  const withStack = Object.assign(new Error("kaboom"), { stack: "Error: kaboom\n    at f (app.js:10:5)\n    at g" });
  const noLine2 = Object.assign(new Error("tek satır"), { stack: "Error: tek satır" });
  const blankLine2 = Object.assign(new Error("boş"), { stack: "Error: boş\n   \n  at x" });
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;
  const big = { k: "x".repeat(500) };
  function named() {
    return 1;
  }

  it.each([
    ["an error with a second stack line", [withStack], "kaboom (at f (app.js:10:5))"],
    ["an error without one", [noLine2], "tek satır"],
    ["an error whose second line is blank", [blankLine2], "boş"],
    ["a text", ["düz metin"], "düz metin"],
    ["an object", [{ a: 1 }], '{"a":1}'],
    ["a long object, cut to 300", [big], JSON.stringify(big).slice(0, 300)],
    ["a cyclic object", [cyclic], "[object Object]"],
    ["undefined", [undefined], "undefined"],
    ["a function", [named], String(named)],
    ["a number and null", [42, null], "42 null"],
    ["several, joined by blanks", ["[cloud]", "init fail:", { code: "x" }], '[cloud] init fail: {"code":"x"}'],
  ])("%s", (_n, args, expected) => {
    expect(format_console_args(args)).toBe(expected);
  });
});

describe("install_ui_log_bridge", () => {
  let origError: typeof console.error;
  let origWarn: typeof console.warn;
  const spyError = vi.fn();
  const spyWarn = vi.fn();

  beforeEach(() => {
    origError = console.error;
    origWarn = console.warn;
    spyError.mockReset();
    spyWarn.mockReset();
    console.error = spyError;
    console.warn = spyWarn;
  });
  afterEach(() => {
    console.error = origError;
    console.warn = origWarn;
    vi.useRealTimers();
  });

  it("installs once: one console tee, one timer, one announcement", async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    install_ui_log_bridge();
    install_ui_log_bridge();
    vi.spyOn(console, "log").mockImplementation(() => {});
    const err = { code: 1 };
    console.error("[crypto] master key bootstrap failed:", err);
    console.warn("x");
    console.log("stays in the webview");
    expect(spyError).toHaveBeenCalledTimes(1);
    expect(spyError).toHaveBeenCalledWith("[crypto] master key bootstrap failed:", err);
    expect(spyWarn).toHaveBeenCalledWith("x");
    await vi.advanceTimersByTimeAsync(2000);
    expect(batches(fake)).toEqual([
      [
        { level: "info", scope: "logger", message: "ui log köprüsü kuruldu" },
        { level: "error", scope: "console", message: '[crypto] master key bootstrap failed: {"code":1}' },
        { level: "warn", scope: "console", message: "x" },
      ],
    ]);
    ui_logger.info("nav", "sayfa: home");
    await vi.advanceTimersByTimeAsync(1999);
    expect(batches(fake)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches(fake)).toHaveLength(2);
  });

  it("notes uncaught errors and unhandled rejections", () => {
    installFakeBridge();
    install_ui_log_bridge();
    window.dispatchEvent(new ErrorEvent("error", { message: "x is not defined", filename: "app.js", lineno: 12 }));
    window.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
    const rejection = (reason: unknown) => {
      const e = new Event("unhandledrejection") as Event & { reason?: unknown };
      e.reason = reason;
      window.dispatchEvent(e);
    };
    rejection(new Error("ağ hatası"));
    rejection("düz red");
    expect(pendingUiLog().entries.slice(1)).toEqual([
      { level: "error", scope: "window", message: "uncaught: x is not defined @ app.js:12" },
      { level: "error", scope: "window", message: "uncaught: Script error. @ ?:?" },
      { level: "error", scope: "window", message: "unhandled rejection: ağ hatası" },
      { level: "error", scope: "window", message: "unhandled rejection: düz red" },
    ]);
  });

  it("sends what is left when the page unloads", async () => {
    const fake = installFakeBridge();
    install_ui_log_bridge();
    window.dispatchEvent(new Event("beforeunload"));
    await settle();
    expect(batches(fake)).toEqual([[{ level: "info", scope: "logger", message: "ui log köprüsü kuruldu" }]]);
  });
});

describe("flush_ui_log with a bridge that throws", () => {
  it("swallows a synchronous throw and can flush again", async () => {
    const fake = installFakeBridge();
    const invoke = fake.bridge.invoke;
    fake.bridge.invoke = () => {
      throw new TypeError("cannot serialise");
    };
    ui_logger.info("t", "one");
    await expect(flush_ui_log()).resolves.toBeUndefined();
    fake.bridge.invoke = invoke;
    ui_logger.info("t", "two");
    await flush_ui_log();
    expect(batches(fake)).toEqual([[{ level: "info", scope: "t", message: "two" }]]);
  });
});
