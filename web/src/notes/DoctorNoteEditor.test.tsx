import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRef } from "react";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge";
import { DoctorNoteEditor, type DoctorNoteEditorHandle } from "./DoctorNoteEditor";
import { NOTE_TEXTS as T } from "./texts";

// jsdom does not edit: an edit is the markup the webview would leave, then its input event.
function type(html: string) {
  const box = screen.getByRole("textbox");
  box.innerHTML = html;
  fireEvent.input(box);
}

const writes = (fake: FakeControl) => fake.callsOf("note_write").map((c) => c.args);

/** The next note_write fails with `error`; later ones store as usual. */
function failNextWrite(error: string) {
  let failed = false;
  fake.handle("note_write", ({ patientId, text }) => {
    if (!failed) {
      failed = true;
      throw error;
    }
    notes[patientId] = text;
    return null;
  });
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

let fake: FakeControl;
let notes: Record<string, string | null>;

beforeEach(() => {
  vi.useFakeTimers();
  notes = { p1: "**eski**", p2: "ikinci hasta" };
  fake = installFakeBridge();
  fake.handle("note_read", ({ patientId }) => notes[patientId] ?? null);
  fake.handle("note_write", ({ patientId, text }) => {
    notes[patientId] = text;
    return null;
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("DoctorNoteEditor", () => {
  it("shows the loaded note as sanitised markup", async () => {
    notes.p1 = '**kalın** <img src=x onerror="alert(1)">';
    render(<DoctorNoteEditor patientId="p1" patientName="  Ali Veli " />);
    await settle();
    const box = screen.getByRole("textbox");
    expect(box.querySelector("strong")?.textContent).toBe("kalın");
    expect(box.innerHTML).not.toContain("<img");
    expect(box.getAttribute("contenteditable")).toBe("true");
    expect(screen.getByText("— Ali Veli")).toBeTruthy();
  });

  it("writes once, 1.5 s after the last edit; an edit within 1.5 s postpones it", async () => {
    render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    type("<p>a</p>");
    await advance(1000);
    type("<p><b>ab</b></p>");
    await advance(1400);
    expect(writes(fake)).toEqual([]);
    expect(screen.getByTestId("note-status").textContent).toBe(T.unsaved);
    expect(screen.getByTestId("note-status").getAttribute("title")).toBe(T.unsavedHint);
    await advance(100);
    expect(writes(fake)).toEqual([{ patientId: "p1", text: "**ab**" }]);
    expect(screen.getByTestId("note-status").textContent).toMatch(/^✓ otomatik kaydedildi \d\d:\d\d:\d\d$/);
    await advance(5000);
    expect(writes(fake)).toHaveLength(1);
  });

  it("writes the first patient's note to the first patient at once when the patient changes", async () => {
    const { rerender } = render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    type("<p>birinci</p>");
    await advance(500);
    const gate = fake.defer("note_write");
    rerender(<DoctorNoteEditor patientId="p2" />);
    await settle();
    expect(writes(fake)).toEqual([{ patientId: "p1", text: "birinci" }]);
    // The second note is not shown before the first is written.
    expect(screen.getByRole("textbox").textContent).toBe("birinci");
    expect(fake.callsOf("note_read").map((c) => c.args.patientId)).toEqual(["p1"]);
    await act(async () => gate.resolve(null));
    await settle();
    expect(screen.getByRole("textbox").textContent).toBe("ikinci hasta");
    await advance(3000);
    expect(writes(fake)).toHaveLength(1);
  });

  it("says so when the leaving patient's edit could not be written", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { rerender } = render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    failNextWrite("disk dolu");
    type("<p>kaybolmasın</p>");
    rerender(<DoctorNoteEditor patientId="p2" />);
    await settle();
    expect(alert).toHaveBeenCalledWith("Not kaydedilemedi: disk dolu");
    expect(screen.getByRole("textbox").textContent).toBe("ikinci hasta");
  });

  it("ignores a read answer for a patient no longer shown", async () => {
    const late = fake.defer("note_read");
    const { rerender } = render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    rerender(<DoctorNoteEditor patientId="p2" />);
    await settle();
    expect(screen.getByRole("textbox").textContent).toBe("ikinci hasta");
    await act(async () => late.resolve("p1'in geç gelen notu"));
    await settle();
    expect(screen.getByRole("textbox").textContent).toBe("ikinci hasta");
    type("<p>yeni</p>");
    await advance(1500);
    expect(writes(fake)).toEqual([{ patientId: "p2", text: "yeni" }]);
  });

  it("never writes over a note it could not read, until a read succeeds", async () => {
    fake.handle("note_read", () => {
      throw "Not çözülemedi";
    });
    const ref = createRef<DoctorNoteEditorHandle>();
    const { unmount } = render(<DoctorNoteEditor patientId="p1" ref={ref} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toContain(T.readFailed + "Not çözülemedi");
    const box = screen.getByRole("textbox");
    expect(box.getAttribute("contenteditable")).toBe("false");
    for (const b of screen.getAllByRole("button", { name: /Kalın|Alıntı|Geri al/ })) {
      expect((b as HTMLButtonElement).disabled).toBe(true);
    }
    // Even an input event that gets through (the webview's own undo) changes nothing stored.
    type("<p>üzerine yazılmamalı</p>");
    await advance(2000);
    await act(() => ref.current!.flush());
    expect(writes(fake)).toEqual([]);

    // A null answer is a successful read: the retry makes the note writable.
    fake.handle("note_read", () => null);
    fireEvent.click(screen.getByRole("button", { name: T.retry }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    type("<p>ilk not</p>");
    unmount();
    await settle();
    expect(writes(fake)).toEqual([{ patientId: "p1", text: "ilk not" }]);
  });

  // The webview sends the editor no focusout when a click goes to another window.
  it.each([
    ["the window loses focus", () => fireEvent.blur(window)],
    [
      "the window is hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        fireEvent(document, new Event("visibilitychange"));
      },
    ],
  ])("writes a pending edit at once when %s", async (_, leave) => {
    render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    type("<p>son sözler</p>");
    try {
      leave();
      await settle();
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
    expect(writes(fake)).toEqual([{ patientId: "p1", text: "son sözler" }]);
  });

  it("flush() writes a pending edit and resolves once it is stored", async () => {
    const ref = createRef<DoctorNoteEditorHandle>();
    render(<DoctorNoteEditor patientId="p1" ref={ref} />);
    await settle();
    type("<p>kapatmadan önce</p>");
    const gate = fake.defer("note_write");
    let done = false;
    const flushed = ref.current!.flush().then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    expect(screen.getByTestId("note-status").textContent).toBe(T.saving);
    await act(async () => gate.resolve(null));
    await flushed;
    expect(writes(fake)).toEqual([{ patientId: "p1", text: "kapatmadan önce" }]);
  });

  it("keeps writes in edit order, one at a time", async () => {
    render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    const first = fake.defer("note_write");
    type("<p>bir</p>");
    await advance(1500);
    type("<p>bir iki</p>");
    await advance(1500);
    // The second save waits for the first write to finish.
    expect(writes(fake)).toEqual([{ patientId: "p1", text: "bir" }]);
    await act(async () => first.resolve(null));
    await settle();
    expect(writes(fake).map((w) => w.text)).toEqual(["bir", "bir iki"]);
  });

  it("keeps the note unsaved after a failed automatic save and writes it at the next flush", async () => {
    const ref = createRef<DoctorNoteEditorHandle>();
    render(<DoctorNoteEditor patientId="p1" ref={ref} />);
    await settle();
    failNextWrite("disk dolu");
    type("<p>x</p>");
    await advance(1500);
    await settle();
    expect(screen.getByTestId("note-status").textContent).toBe(T.unsaved);
    await act(() => ref.current!.flush());
    expect(writes(fake).map((w) => w.text)).toEqual(["x", "x"]);
    expect(notes.p1).toBe("x");
  });

  it("saves by hand with Ctrl+S and alerts a failure", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    const save = screen.getByRole("button", { name: T.save }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    failNextWrite("yazılamadı");
    type("<p>el ile</p>");
    expect(save.disabled).toBe(false);
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "s", ctrlKey: true });
    await settle();
    expect(alert).toHaveBeenCalledWith("Not kaydedilemedi: yazılamadı");
    expect(screen.getByTestId("note-status").textContent).toBe(T.unsaved);
    fireEvent.click(save);
    await settle();
    expect(notes.p1).toBe("el ile");
    await advance(3000);
    expect(writes(fake)).toHaveLength(2);
  });

  it("pastes plain text only", async () => {
    render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    const data = { getData: (t: string) => (t === "text/plain" ? "düz metin" : "<b>kalın</b>") };
    fireEvent.paste(screen.getByRole("textbox"), { clipboardData: data });
    expect(exec).toHaveBeenCalledWith("insertText", false, "düz metin");
  });

  it("runs the tool bar's commands without taking the focus", async () => {
    render(<DoctorNoteEditor patientId="p1" />);
    await settle();
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    document.queryCommandValue = () => "blockquote";
    document.queryCommandState = () => false;
    const bold = screen.getByRole("button", { name: "Kalın (Ctrl+B)" });
    expect(fireEvent.mouseDown(bold)).toBe(false); // default prevented
    fireEvent.click(bold);
    fireEvent.click(screen.getByRole("button", { name: "Alıntı" }));
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Tab", shiftKey: true });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Z", ctrlKey: true, shiftKey: true });
    expect(exec.mock.calls).toEqual([
      ["bold", false],
      ["formatBlock", false, "p"],
      ["outdent", false],
      ["redo", false],
    ]);
  });
});
