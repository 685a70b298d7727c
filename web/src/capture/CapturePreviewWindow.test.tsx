import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge";
import { CapturePreviewWindow } from "./CapturePreviewWindow";
import { PREVIEW_TEXTS as T } from "./texts";

const LABEL = "capture-preview-c1";
const CAPTURE = {
  host: "hbys.example",
  startedAt: "2024-05-06T10:00:00.000Z",
  finishedAt: "2024-05-06T10:05:00.000Z",
  requests: [{ method: "GET", path: "/api/iletisim?to=ali.veli@example.com" }],
};

let fake: FakeControl;

function engine(answers: Record<string, (payload: any) => unknown>) {
  fake.handle("sidecar_request", ({ msgType, payload }) => {
    const fn = answers[msgType];
    if (!fn) throw `unexpected ${msgType}`;
    return fn(payload);
  });
}

const engineCalls = (type: string) =>
  fake
    .callsOf("sidecar_request")
    .filter((c) => c.args.msgType === type)
    .map((c) => c.args.payload);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });
}

const area = () => screen.getByRole("textbox", { name: T.title }) as HTMLTextAreaElement;
const confirmButton = () => screen.getByRole("button", { name: T.confirm }) as HTMLButtonElement;

beforeEach(() => {
  fake = installFakeBridge({ label: LABEL, windows: [LABEL, "main"] });
  engine({ "capture.read": () => ({ success: true, capture: CAPTURE }) });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("CapturePreviewWindow", () => {
  it("shows the capture as indented JSON with its suspicious patterns", async () => {
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    expect(area().value).toBe(JSON.stringify(CAPTURE, null, 2));
    expect(engineCalls("capture.read")).toEqual([{ captureId: "c1" }]);
    const line = screen.getByTestId("scan-line").textContent;
    expect(line).toContain("! 1 şüpheli desen");
    expect(line).toContain("1 / 1");
    expect(line).toContain("— e-posta deseni");
  });

  it("reports a clean capture as clean", async () => {
    engine({ "capture.read": () => ({ success: true, capture: { ...CAPTURE, requests: [] } }) });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    expect(screen.getByTestId("scan-line").textContent).toBe("✓" + T.clean);
  });

  it.each([
    ["a refusal with its error", () => ({ success: false, error: "Kayıt yok" }), "Kayıt yok"],
    ["a refusal without one", () => ({ success: false }), T.readFailed],
    [
      "a thrown failure",
      () => {
        throw "Motor çalışmıyor";
      },
      "Motor çalışmıyor",
    ],
  ])("cannot be confirmed after %s, but closes", async (_name, read, text) => {
    engine({ "capture.read": read });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(confirmButton().disabled).toBe(true);
    expect(screen.queryByRole("toolbar")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: T.close }));
    await settle();
    expect(fake.windows.has(LABEL)).toBe(false);
    expect(fake.emitted).toEqual([]);
  });

  it("ignores the answer of an earlier capture id", async () => {
    const first = fake.defer("sidecar_request");
    const { rerender } = render(<CapturePreviewWindow captureId="old" />);
    await settle();
    rerender(<CapturePreviewWindow captureId="c1" />);
    await settle();
    await act(async () => first.resolve({ success: true, capture: { host: "eski" } }));
    await settle();
    expect(area().value).toBe(JSON.stringify(CAPTURE, null, 2));
  });

  it("finds lower case in capitals, counts and wraps with Enter", async () => {
    engine({ "capture.read": () => ({ success: true, capture: { a: "AB", b: "ab" } }) });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    const search = screen.getByPlaceholderText(T.search);
    fireEvent.change(search, { target: { value: "ab" } });
    const position = () => screen.getByTestId("match-position").textContent;
    expect(position()).toBe("1/2");
    fireEvent.keyDown(search, { key: "Enter" });
    expect(position()).toBe("2/2");
    expect(area().value.slice(area().selectionStart, area().selectionEnd)).toBe("ab");
    fireEvent.keyDown(search, { key: "Enter" });
    expect(position()).toBe("1/2");
    expect(area().value.slice(area().selectionStart, area().selectionEnd)).toBe("AB");
    fireEvent.keyDown(search, { key: "Enter", shiftKey: true });
    expect(position()).toBe("2/2");
    fireEvent.change(search, { target: { value: "zz" } });
    expect(position()).toBe("0/0");
    expect((screen.getByRole("button", { name: T.next }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("replaces all with İ in the text at the right places, and Ctrl+Z brings the text back", async () => {
    engine({ "capture.read": () => ({ success: true, capture: { ad: "İİ ALİ", baba: "Ali", x: "ali" } }) });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    const before = area().value;
    fireEvent.change(screen.getByPlaceholderText(T.search), { target: { value: "ali" } });
    fireEvent.change(screen.getByPlaceholderText(T.replacement), { target: { value: "***" } });
    fireEvent.click(screen.getByRole("button", { name: "Tümü (3)" }));
    expect(JSON.parse(area().value)).toEqual({ ad: "İİ ***", baba: "***", x: "***" });
    fireEvent.keyDown(area(), { key: "z", ctrlKey: true });
    expect(area().value).toBe(before);
    fireEvent.keyDown(area(), { key: "y", ctrlKey: true });
    expect(JSON.parse(area().value).ad).toBe("İİ ***");
  });

  it("replaces the current match only with Değiştir", async () => {
    engine({ "capture.read": () => ({ success: true, capture: { a: "ali", b: "ali" } }) });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    const search = screen.getByPlaceholderText(T.search);
    fireEvent.change(search, { target: { value: "ali" } });
    fireEvent.keyDown(search, { key: "Enter" });
    fireEvent.change(screen.getByPlaceholderText(T.replacement), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: T.replace }));
    expect(JSON.parse(area().value)).toEqual({ a: "ali", b: "x" });
  });

  it("undoes quick typing as one step and slow typing key by key", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(10_000);
    engine({ "capture.read": () => ({ success: true, capture: {} }) });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    const undo = screen.getByRole("button", { name: T.undo }) as HTMLButtonElement;
    expect(undo.disabled).toBe(true);
    for (const [t, value] of [
      [10_000, "{}a"],
      [10_100, "{}ab"],
      [10_200, "{}abc"],
      [11_000, "{}abcd"],
      [11_700, "{}abcde"],
    ] as const) {
      vi.setSystemTime(t);
      fireEvent.change(area(), { target: { value } });
    }
    fireEvent.keyDown(area(), { key: "z", metaKey: true });
    expect(area().value).toBe("{}abcd");
    fireEvent.click(undo);
    expect(area().value).toBe("{}abc");
    fireEvent.click(undo);
    expect(area().value).toBe("{}");
    fireEvent.keyDown(area(), { key: "Z", ctrlKey: true, shiftKey: true });
    expect(area().value).toBe("{}abc");
  });

  it("refuses broken JSON without asking the engine", async () => {
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    fireEvent.change(area(), { target: { value: area().value.slice(0, -1) } });
    fireEvent.click(confirmButton());
    await settle();
    expect(screen.getByTestId("action-error").textContent).toBe(T.brokenJson);
    expect(engineCalls("capture.write")).toEqual([]);
  });

  it.each([
    [
      "the personal-data check's hints",
      () => ({ success: false, code: "PII_LINT_FAILED", error: "x", findings: [{ hint: "tc" }, { hint: "e-posta" }] }),
      T.piiBefore + "tc, e-posta" + T.piiAfter,
    ],
    ["another refusal's error", () => ({ success: false, error: "Kayıt bulunamadı" }), "Kayıt bulunamadı"],
    ["a refusal without an error", () => ({ success: false }), T.saveFailed],
    [
      "a thrown failure",
      () => {
        throw { kind: "engine", message: "Motor yanıt vermedi" };
      },
      "Motor yanıt vermedi",
    ],
  ])("shows %s and keeps the window and the edit", async (_name, write, text) => {
    engine({ "capture.read": () => ({ success: true, capture: CAPTURE }), "capture.write": write });
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    const edited = area().value.replace("ali.veli@example.com", "");
    fireEvent.change(area(), { target: { value: edited } });
    fireEvent.click(confirmButton());
    await settle();
    expect(screen.getByTestId("action-error").textContent).toBe(text);
    expect(confirmButton().disabled).toBe(false);
    expect(area().value).toBe(edited);
    expect(fake.windows.has(LABEL)).toBe(true);
    // Closing now is no confirmation.
    fireEvent.click(screen.getByRole("button", { name: T.close }));
    await settle();
    expect(fake.windows.has(LABEL)).toBe(false);
    expect(fake.emitted).toEqual([]);
  });

  it("saves the edited object, emits the confirmation and only then closes itself", async () => {
    render(<CapturePreviewWindow captureId="c1" />);
    await settle();
    engine({ "capture.write": () => ({ success: true }) });
    const edited = { ...CAPTURE, requests: [] };
    fireEvent.change(area(), { target: { value: JSON.stringify(edited) } });
    // The emit is held to see that the window waits for it.
    let releaseEmit!: () => void;
    const emit = fake.bridge.emit;
    (fake.bridge as { emit: typeof emit }).emit = (event, payload) =>
      new Promise<void>((resolve) => {
        releaseEmit = () => emit(event, payload).then(resolve);
      });
    fireEvent.click(confirmButton());
    await settle();
    expect(screen.getByRole("button", { name: T.confirmBusy })).toBeTruthy();
    expect(engineCalls("capture.write")).toEqual([{ captureId: "c1", capture: edited }]);
    expect(fake.windows.has(LABEL)).toBe(true);
    await act(async () => releaseEmit());
    await settle();
    expect(fake.emitted).toEqual([{ event: "capture:preview_confirmed", payload: { captureId: "c1" } }]);
    expect(fake.windows.has(LABEL)).toBe(false);
  });
});
