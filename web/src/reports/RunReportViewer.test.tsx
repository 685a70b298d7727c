import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge";
import { RunReportViewer, VIEWER_TEXT } from "./RunReportViewer";

const U1 = { id: "u1", name: "Dahiliye (3. Kat)" };
const U2 = { id: "u2", name: "Kardiyoloji" };
const PATIENTS: Record<string, { meta: object; visit: object | null }> = {
  p10: { meta: { ad: "On Numara", oda: "10", yatak: "1" }, visit: { unit: U1, extras: {} } },
  p2b: { meta: { ad: "İki Be", oda: "2", yatak: "B" }, visit: { unit: U1, extras: {} } },
  p2a: { meta: { ad: "İki A", oda: "2", yatak: "A" }, visit: { unit: U2, extras: {} } },
  pnv: { meta: { ad: "Vizitsiz", oda: "1" }, visit: null },
  pid: { meta: {}, visit: { unit: U1, extras: {} } },
};

let fake: FakeControl;
let writes: { patientId: string; text: string }[];

function world(verification: unknown = null) {
  writes = [];
  fake = installFakeBridge({ label: "report-r1" });
  fake.handle("run_read_meta", () => ({
    automationId: "vizit-yb",
    startedAt: "2025-01-31T08:00:00Z",
    scope: { unit: "Dahiliye" },
  }));
  fake.handle("run_read_patient_ids", () => Object.keys(PATIENTS));
  fake.handle("index_read", () => ({ p10: { ad: "On Numara" } }));
  fake.handle("patient_read_visit", (a: { id: string }) => PATIENTS[a.id]!.visit);
  fake.handle("patient_read_meta", (a: { id: string }) => PATIENTS[a.id]!.meta);
  fake.handle("verification_read", () => verification);
  fake.handle("note_read", () => null);
  fake.handle("note_write", (a: { patientId: string; text: string }) => {
    writes.push(a);
    return null;
  });
}

const order = () => [...document.querySelectorAll("[data-patient]")].map((b) => b.getAttribute("data-patient"));
const selected = () => document.querySelector("[data-patient][aria-current='true']")?.getAttribute("data-patient");

// jsdom has no editing commands; the note editor asks them when the selection moves into it.
const doc = document as unknown as Record<string, unknown>;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("nuvak:notes-drawer-collapsed", "0");
  doc.queryCommandValue = () => "";
  doc.queryCommandState = () => false;
});
afterEach(() => {
  delete doc.queryCommandValue;
  delete doc.queryCommandState;
});

describe("RunReportViewer", () => {
  it("loads the run: header, units line, order by room and bed, tabs with the fall-back", async () => {
    world();
    const user = userEvent.setup();
    render(<RunReportViewer runId="r1" mode="window" onClose={() => {}} />);
    expect(screen.getByText(VIEWER_TEXT.loading)).toBeTruthy();
    expect(document.documentElement.getAttribute("data-kvkk-report")).toBe("1");
    await screen.findByText("Dahiliye Klinik Rapor — 2025-01-31");
    expect(screen.getByText("Dahiliye + 1 daha • 4 hasta")).toBeTruthy();
    expect(order()).toEqual(["pid", "p2a", "p2b", "p10"]);
    expect(screen.getByText("pid").className).toContain("text-[10px]");
    const tabs = screen.getAllByRole("tab").map((t) => t.textContent);
    expect(tabs).toEqual(["Tümü (4)", "Dahiliye (3)", "Kardiyoloji (1)"]);
    expect(selected()).toBe("pid");
    await user.click(screen.getByRole("tab", { name: "Kardiyoloji (1)" }));
    expect(order()).toEqual(["p2a"]);
    expect(selected()).toBe("p2a");
    expect(screen.getByText("1 / 1")).toBeTruthy();
  });

  it("moves with the arrow keys, but not while the note editor has the focus", async () => {
    world();
    render(<RunReportViewer runId="r1" mode="window" onClose={() => {}} />);
    await screen.findByText("1 / 4");
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" })));
    expect(selected()).toBe("p2a");
    const editor = document.querySelector<HTMLElement>("[data-notes-drawer] [contenteditable='true']")!;
    editor.focus();
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" })));
    expect(selected()).toBe("p2a");
    editor.blur();
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" })));
    expect(selected()).toBe("pid");
  });

  it("takes an arrow key pressed the moment the patients show", async () => {
    world();
    // Pressed from the very change that shows the list, before anything else runs.
    let pressed = false;
    const observer = new MutationObserver(() => {
      if (pressed || !document.body.textContent?.includes("1 / 4")) return;
      pressed = true;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    render(<RunReportViewer runId="r1" mode="window" onClose={() => {}} />);
    await screen.findByText("2 / 4");
    observer.disconnect();
    expect(selected()).toBe("p2a");
  });

  it("pages patients with the arrow keys also after a unit tab was clicked", async () => {
    world();
    const user = userEvent.setup();
    render(<RunReportViewer runId="r1" mode="window" onClose={() => {}} />);
    await screen.findByText("1 / 4");
    await user.click(screen.getByRole("tab", { name: "Dahiliye (3)" }));
    expect(document.activeElement?.getAttribute("role")).toBe("tab");
    await user.keyboard("{ArrowRight}");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Dahiliye (3)");
    expect(selected()).toBe(order()[1]);
  });

  it("shows the verification lines behind their details button", async () => {
    world({
      summary: "9/10 alan doğru",
      failed: 1,
      failures: [{ verdict: "WRONG_VALUE", patientId: "p2a", field: "oda", expected: "2", actual: "3" }],
    });
    const user = userEvent.setup();
    render(<RunReportViewer runId="r1" mode="window" onClose={() => {}} />);
    const banner = (await screen.findByText("9/10 alan doğru")).closest("[data-verification]")!;
    expect(banner.getAttribute("data-verification")).toBe("failed");
    await user.click(within(banner as HTMLElement).getByText("Detay (1)"));
    expect(within(banner as HTMLElement).getByText("yanlış")).toBeTruthy();
    expect(within(banner as HTMLElement).getByText('p2a · oda: beklenen "2", bulunan "3"')).toBeTruthy();
    expect(within(banner as HTMLElement).getByText("Gizle")).toBeTruthy();
  });

  it("writes the note being typed before a close request closes the window", async () => {
    world();
    // What the storage held at the moment the window was told to close.
    let atClose: string[] = [];
    const onClose = vi.fn(() => void (atClose = writes.map((w) => w.patientId + ": " + w.text)));
    render(<RunReportViewer runId="r1" mode="window" onClose={onClose} />);
    await screen.findByText("1 / 4");
    await vi.waitFor(() => expect(fake.listenerCount("nuvak://close-requested")).toBe(1));
    await vi.waitFor(() => expect(fake.callsOf("note_read").length).toBeGreaterThan(0));
    // The drawer's editor is drawn once the note has been read.
    const editor = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>("[data-notes-drawer] [contenteditable='true']");
      expect(found).not.toBeNull();
      return found!;
    });
    // jsdom does not edit: the markup the webview would leave, then its input event.
    editor.innerHTML = "<p>Ateş düştü</p>";
    fireEvent.input(editor);
    await act(async () => fake.fire("nuvak://close-requested", { label: "report-r1" }));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(atClose).toHaveLength(1);
    expect(atClose[0]).toMatch(/^pid: .*Ateş düştü/);
  });

  it("names the patients from their records in its own window, which has no index; the main window reads the index first", async () => {
    for (const [mode, name] of [
      ["window", "İki Be"],
      ["modal", "Endeksteki Ad"],
    ] as const) {
      world();
      fake.handle("index_read", () => ({ p2b: { ad: "Endeksteki Ad" } }));
      const { unmount } = render(<RunReportViewer runId="r1" mode={mode} onClose={() => {}} />);
      await screen.findByText("1 / 4");
      expect(
        fake.calls.some((c) => c.cmd === "index_read"),
        mode,
      ).toBe(mode === "modal");
      expect(document.querySelector("[data-patient='p2b']")?.textContent, mode).toContain(name);
      unmount();
    }
  });

  it("says why a run cannot be loaded and offers to close", async () => {
    world();
    fake.handle("run_read_meta", () => Promise.reject("anahtar yok"));
    const onClose = vi.fn();
    const { unmount } = render(<RunReportViewer runId="r1" mode="modal" onClose={onClose} />);
    await screen.findByText("Rapor yüklenemedi: anahtar yok");
    await userEvent.click(screen.getByRole("button", { name: VIEWER_TEXT.close }));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
    unmount();
    expect(document.documentElement.hasAttribute("data-kvkk-report")).toBe(false);
  });
});
