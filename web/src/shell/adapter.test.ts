import { describe, expect, it, vi } from "vitest";
import { renderHook } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { listen_event, safeLabel, shell, SHELL_ABSENT_TEXT } from "./adapter";
import { engineEvents, events } from "./events";
import { useShellEvent } from "./useShellEvent";

describe("shell adapter over the injected bridge", () => {
  it("passes answers and raw rejection values through", async () => {
    const fake = installFakeBridge({
      commands: {
        storage_data_dir_path: { value: "data/users/u1" },
        run_delete: { error: "Geçersiz run yolu" },
        cloud_load_tokens: { error: { kind: "io", message: "okunamadı" } },
      },
    });
    expect(shell.available).toBe(true);
    await expect(shell.invoke("storage_data_dir_path")).resolves.toBe("data/users/u1");
    await expect(shell.invoke("run_delete", { runId: "a/b" })).rejects.toBe("Geçersiz run yolu");
    await expect(shell.invoke("cloud_load_tokens")).rejects.toEqual({ kind: "io", message: "okunamadı" });
    await expect(shell.invoke("nope")).rejects.toBe("Command nope not found");
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["storage_data_dir_path", {}],
      ["run_delete", { runId: "a/b" }],
      ["cloud_load_tokens", {}],
      ["nope", {}],
    ]);
  });

  it("delivers events in order and stops after unlisten", async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const unlisten = await listen_event(events.usageQueued, (p) => seen.push(p));
    const raw: unknown[] = [];
    await shell.listen(events.usageQueued, (e) => raw.push(e));
    fake.fire("usage:queued", 1);
    fake.fire("usage:queued", 2);
    unlisten();
    fake.fire("usage:queued", 3);
    expect(seen).toEqual([1, 2]);
    expect(raw).toEqual([
      { event: "usage:queued", payload: 1 },
      { event: "usage:queued", payload: 2 },
      { event: "usage:queued", payload: 3 },
    ]);
  });

  it("creates, finds, focuses and closes windows by label", async () => {
    const fake = installFakeBridge({ label: "main" });
    const options = { url: "index.html?reportRun=r1", title: "Rapor — r1", width: 1200, height: 800, center: true };
    const win = await shell.windows.create("report-r1", options);
    expect(fake.windows.get("report-r1")).toEqual(options);
    expect((await shell.windows.byLabel("report-r1"))?.label).toBe("report-r1");
    expect(await shell.windows.byLabel("report-r2")).toBeNull();
    await expect(shell.windows.create("report-r1", options)).rejects.toBe("window report-r1 already exists");
    const destroyed = vi.fn();
    await win.onDestroyed(destroyed);
    const other = vi.fn();
    await (await shell.windows.create("report-r2", options)).onDestroyed(other);
    await win.setFocus();
    await win.close();
    expect(destroyed).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    expect(shell.windows.current().label).toBe("main");
  });

  it("hands this window's close requests to the page while it listens", async () => {
    const fake = installFakeBridge({ label: "report-r1" });
    const asked = vi.fn();
    const unlisten = await shell.windows.current().onCloseRequested(asked);
    expect(fake.listenerCount("nuvak://close-requested")).toBe(1);
    fake.fire("nuvak://close-requested", { label: "report-r2" });
    fake.fire("nuvak://close-requested", { label: "report-r1" });
    expect(asked).toHaveBeenCalledTimes(1);
    unlisten();
    expect(fake.listenerCount("nuvak://close-requested")).toBe(0);
    fake.fire("nuvak://close-requested", { label: "report-r1" });
    expect(asked).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a version", "0.8.3", "0.8.3"],
    ["no version", null, undefined],
  ])("answers the application version: %s", async (_n, version, expected) => {
    installFakeBridge({ version });
    if (expected === undefined) await expect(shell.appVersion()).rejects.toBeDefined();
    else await expect(shell.appVersion()).resolves.toBe(expected);
  });
});

describe("shell adapter in a plain browser", () => {
  it("reports absence and rejects native calls with one fixed text", async () => {
    expect(shell.available).toBe(false);
    await expect(shell.invoke("patient_list")).rejects.toBe(SHELL_ABSENT_TEXT);
    await expect(shell.appVersion()).rejects.toBe(SHELL_ABSENT_TEXT);
    await expect(shell.windows.create("x", { url: "/", title: "", width: 1, height: 1 })).rejects.toBe(
      SHELL_ABSENT_TEXT,
    );
    expect(await shell.windows.byLabel("main")).toBeNull();
    const unlisten = await shell.listen(engineEvents.engineReady, () => {});
    expect(unlisten).toBeTypeOf("function");
    expect(() => unlisten()).not.toThrow();
  });

  it("copies through the webview clipboard", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await shell.clipboard.writeText("xattr -dr");
    expect(writeText).toHaveBeenCalledWith("xattr -dr");
  });
});

describe("safe_label", () => {
  it.each([
    ["auth-panel-", "acc_1-x", "auth-panel-acc_1-x"],
    ["report-", "2024-05-01T10:00:00Z", "report-2024-05-01T10_00_00Z"],
    ["capture-preview-", "a/b c.ş", "capture-preview-a_b_c__"],
    ["report-", "", "report-"],
  ])("%s + %s", (prefix, id, expected) => {
    expect(safeLabel(prefix, id)).toBe(expected);
  });
});

describe("useShellEvent", () => {
  it("calls the latest handler and ends the subscription on unmount", async () => {
    const fake = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ h }) => useShellEvent(events.alarmState, h), {
      initialProps: { h: first },
    });
    await vi.waitFor(() => expect(fake.listenerCount("alarm:state")).toBe(1));
    rerender({ h: second });
    fake.fire("alarm:state", { active: null });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ active: null });
    expect(fake.listenerCount("alarm:state")).toBe(1);
    unmount();
    await vi.waitFor(() => expect(fake.listenerCount("alarm:state")).toBe(0));
  });

  it("ends a subscription that resolves only after unmount", async () => {
    const fake = installFakeBridge();
    let resolveListen!: (u: () => void) => void;
    const unlisten = vi.fn();
    fake.bridge.listen = () => new Promise((r) => (resolveListen = r));
    const { unmount } = renderHook(() => useShellEvent(events.sidecarRestarting, () => {}));
    unmount();
    expect(unlisten).not.toHaveBeenCalled();
    resolveListen(unlisten);
    await vi.waitFor(() => expect(unlisten).toHaveBeenCalledTimes(1));
  });
});
