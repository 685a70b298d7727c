import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge";
import { useStorageUser } from "../lib/storageUserStore";
import { PANEL_TEXT, ReportsPanel } from "./ReportsPanel";

const row = (run_id: string, patient_count: number, readable = true) => ({
  run_id,
  automation_id: "vizit-yb",
  category: "vizit",
  started_at: "2025-01-31T08:00:00",
  finished_at: null,
  patient_count,
  readable,
  path: "",
});

let fake: FakeControl;
let runs: unknown[];
let artifacts: unknown[];

beforeEach(() => {
  localStorage.clear();
  runs = [];
  artifacts = [];
  fake = installFakeBridge();
  fake.handle("run_list", () => runs);
  fake.handle("artifact_run_list", () => artifacts);
});
afterEach(() => vi.restoreAllMocks());

const show = () => render(<ReportsPanel runFilter={() => true} displayName={(id) => "Ad: " + id} />);
const loads = () => fake.callsOf("run_list").length;

describe("ReportsPanel", () => {
  it("loads once when both sources are empty and shrinks to one line", async () => {
    show();
    await screen.findByText(PANEL_TEXT.emptyLine, { exact: false });
    expect(loads()).toBe(1);
    expect(fake.callsOf("artifact_run_list")).toHaveLength(1);
    // A run ends: the list loads again, once.
    runs = [row("r1", 2)];
    await act(async () => fake.fire("sidecar:automation_lifecycle", { phase: "completed" }));
    await screen.findByText("Ad: vizit-yb");
    expect(loads()).toBe(2);
    await act(async () => fake.fire("sidecar:automation_lifecycle", { phase: "started" }));
    expect(loads()).toBe(2);
  });

  it("loads again when a run ends while a load is on its way", async () => {
    // The run's end reaches the page after the list was asked for and before its answer: the
    // answer is of the list before the run, so the list is read again.
    show();
    await screen.findByText(PANEL_TEXT.emptyLine, { exact: false });
    let first = true;
    fake.handle("run_list", () => {
      if (first) {
        first = false;
        fake.fire("sidecar:automation_lifecycle", { phase: "completed" });
        return [];
      }
      return [row("r1", 4)];
    });
    // Outside act(): React renders in its own tasks, as in the page, so the second end lands after
    // the reading was asked for and before the panel drew its "loading" state.
    const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = g.IS_REACT_ACT_ENVIRONMENT;
    g.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      fake.fire("sidecar:automation_lifecycle", { phase: "completed" });
      await screen.findByText("4 hasta");
    } finally {
      g.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
    expect(loads()).toBe(3);
  });

  it("reads the list again once the native side serves the signed-in user", async () => {
    // Mounted at start, before the frame has named the storage user: the native side lists nobody's runs.
    let served: string | null = null;
    fake.handle("run_list", () => (served === "u-hekim" ? [row("r1", 30)] : []));
    show();
    await screen.findByText(PANEL_TEXT.emptyLine, { exact: false });
    served = "u-hekim";
    act(() => useStorageUser.getState().set("u-hekim"));
    await screen.findByText("30 hasta");
    expect(loads()).toBe(2);
  });

  it("shows one row for a run with both a report and an output folder", async () => {
    runs = [row("r1", 30)];
    artifacts = [
      {
        runId: "r1",
        automationId: "vizit-yb",
        automationName: null,
        startedAt: "2025-01-31T08:00:00",
        finishedAt: null,
        progress: null,
        fileCount: 2,
        fileCountTruncated: false,
        dir: "/out/r1",
        legacy: false,
        dev: false,
      },
    ];
    show();
    await screen.findByText("30 hasta");
    expect(document.querySelectorAll("[data-run-entry]")).toHaveLength(1);
    expect(screen.queryByText("2 dosya")).toBeNull();
  });

  it("a report's tooltip names the tool, the time and the patients, never the run's id", async () => {
    runs = [row("28b4505c-9d1e-4f0a-8c55-0d6c2a7e91b3", 12)];
    show();
    const button = (await screen.findByText("12 hasta")).closest("button")!;
    const time = new Date("2025-01-31T08:00:00").toLocaleString("tr-TR", {
      day: "2-digit",
      month: "2-digit",
      year: "numeric",
      hour: "2-digit",
      minute: "2-digit",
    });
    expect(button.getAttribute("title")).toBe(`Ad: vizit-yb · ${time} · 12 hasta — raporu aç`);
    expect(button.getAttribute("title")).not.toContain("28b4505c");
  });

  it("treats a failing source as empty and marks the unreadable report", async () => {
    fake.handle("artifact_run_list", () => Promise.reject("okunamadı"));
    runs = [row("20250131_vizit_yb", 0, false), row("r0", 0)];
    show();
    const badge = await screen.findByText(PANEL_TEXT.unreadable);
    const button = badge.closest("button")!;
    expect(button.getAttribute("title")).toBe(PANEL_TEXT.unreadableHint);
    expect(within(button).getByText("Ad: vizit_yb")).toBeTruthy();
    await userEvent.click(button);
    expect(fake.callsOf("run_read_meta")).toHaveLength(0);
    expect(screen.queryByText("Ad: r0")).toBeNull();
  });

  it("empties the list when a run ends while closed and reloads on opening", async () => {
    const user = userEvent.setup();
    runs = [row("r1", 2)];
    show();
    await screen.findByText("2 hasta");
    await user.click(screen.getByRole("button", { name: /Raporlar ve çıktılar/ }));
    runs = [row("r1", 2), row("r2", 3)];
    await act(async () => fake.fire("sidecar:automation_lifecycle", { phase: "failed" }));
    expect(loads()).toBe(1);
    await user.click(screen.getByRole("button", { name: /Raporlar ve çıktılar/ }));
    await screen.findByText("3 hasta");
    expect(loads()).toBe(2);
  });

  it("deletes a report after confirmation and alerts a failure", async () => {
    const user = userEvent.setup();
    runs = [row("r1", 2), row("r2", 3)];
    fake.handle("run_delete", (a: { runId: string }) => {
      if (a.runId === "r2") throw "kilitli";
      return null;
    });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    show();
    await screen.findByText("2 hasta");
    const [first, second] = screen.getAllByRole("button", { name: PANEL_TEXT.deleteLabel });
    await user.click(first!);
    expect(screen.getByText(PANEL_TEXT.confirm)).toBeTruthy();
    await user.click(screen.getByRole("button", { name: PANEL_TEXT.no }));
    await user.click(screen.getAllByRole("button", { name: PANEL_TEXT.deleteLabel })[0]!);
    await user.click(screen.getByRole("button", { name: PANEL_TEXT.yes }));
    await vi.waitFor(() => expect(screen.queryByText("2 hasta")).toBeNull());
    expect(fake.callsOf("run_delete").map((c) => c.args)).toEqual([{ runId: "r1" }]);
    void second;
    await user.click(screen.getByRole("button", { name: PANEL_TEXT.deleteLabel }));
    await user.click(screen.getByRole("button", { name: PANEL_TEXT.yes }));
    await vi.waitFor(() => expect(alert).toHaveBeenCalledWith("Rapor silinemedi: kilitli"));
    expect(screen.getByText("3 hasta")).toBeTruthy();
  });

  it("shows output runs with the cancelled badge and their file counts", async () => {
    artifacts = [
      {
        runId: "a1",
        automationId: "gozlem",
        automationName: null,
        startedAt: null,
        finishedAt: null,
        status: "cancelled",
        progress: null,
        fileCount: 12,
        fileCountTruncated: true,
        dir: "/out/a1",
        legacy: false,
        dev: false,
      },
    ];
    show();
    const name = await screen.findByText("Ad: gozlem");
    const button = name.closest("button")!;
    expect(button.getAttribute("title")).toBe("/out/a1");
    expect(within(button).getByText(PANEL_TEXT.cancelled)).toBeTruthy();
    expect(within(button).getByText("12+ dosya")).toBeTruthy();
    expect(within(button).getByText("—")).toBeTruthy();
    expect(screen.queryByRole("button", { name: PANEL_TEXT.deleteLabel })).toBeNull();
  });
});
