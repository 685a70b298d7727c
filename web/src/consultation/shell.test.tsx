// The frame's part of the consultation watch: the night-duty push, the start-up automatic login
// trigger and the problem report's client state.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useStorageUser } from "../lib/storageUserStore";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { useAuthStore } from "../hbys/authStore";
import { collect_client_state } from "../support/problemReportStore";
import { consultation } from "../../test/consultationFixtures";
import { NIGHT_DUTY_PUSH_FAILED, useConsultationShell } from "./shell";
import { useConsultationStore, useNightDutySettings } from "./consultationStore";

let fake: FakeControl;

beforeEach(() => {
  localStorage.clear();
  useNightDutySettings.getState().reset();
  useStorageUser.setState({ userId: null, generation: 0 });
  fake = installFakeBridge();
  fake.respond("consultation_set_night_duty", { value: null });
  fake.respond("hbys_check_reachable", { value: true });
  fake.respond("hbys_credentials_for_engine", { value: null });
});

describe("useConsultationShell", () => {
  it("pushes night duty once at start and on every change", async () => {
    renderHook(() => useConsultationShell(false, null));
    await waitFor(() => expect(fake.callsOf("consultation_set_night_duty")).toHaveLength(1));
    act(() => useNightDutySettings.getState().setEnabled(true));
    act(() => useNightDutySettings.getState().setEnabled(false));
    await waitFor(() => expect(fake.callsOf("consultation_set_night_duty")).toHaveLength(3));
    expect(fake.callsOf("consultation_set_night_duty").map((c) => c.args.enabled)).toEqual([false, true, false]);
  });

  it("a failed push only warns on the console", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.respond("consultation_set_night_duty", { error: "consultation service is not running" });
    renderHook(() => useConsultationShell(false, null));
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith(NIGHT_DUTY_PUSH_FAILED, "consultation service is not running"),
    );
  });

  it("tries the start-up login only with the engine ready, night duty on, a user signed in and served", async () => {
    const startup = vi.spyOn(useAuthStore.getState(), "startupAutoLogin").mockResolvedValue();
    useAuthStore.setState({ startupAutoLogin: startup });
    const serve = (userId: string | null) => act(() => useStorageUser.getState().set(userId));
    const { rerender } = renderHook(({ ready, user }) => useConsultationShell(ready, user), {
      initialProps: { ready: false, user: null as string | null },
    });
    rerender({ ready: true, user: null });
    rerender({ ready: true, user: "u-1" });
    act(() => useNightDutySettings.getState().setEnabled(true));
    // Signed in, but the native side does not serve the user's folder yet.
    expect(startup).not.toHaveBeenCalled();
    serve("u-1");
    expect(startup).toHaveBeenCalledTimes(1);
    expect(startup).toHaveBeenLastCalledWith("u-1");
    rerender({ ready: false, user: "u-1" });
    rerender({ ready: true, user: "u-1" });
    expect(startup).toHaveBeenCalledTimes(2);
    // Another user signs in: their own night duty is off, so nothing, served or not.
    rerender({ ready: true, user: "u-2" });
    serve("u-2");
    expect(startup).toHaveBeenCalledTimes(2);
    act(() => useNightDutySettings.getState().setEnabled(true));
    expect(startup).toHaveBeenLastCalledWith("u-2");
    expect(startup).toHaveBeenCalledTimes(3);
    act(() => useNightDutySettings.getState().setEnabled(false));
    act(() => useNightDutySettings.getState().setEnabled(true));
    expect(startup).toHaveBeenCalledTimes(4);
  });

  it("serves each doctor's own night duty: the change stops the duty of the one who left, who finds it on again", async () => {
    const startup = vi.fn().mockResolvedValue(undefined);
    useAuthStore.setState({ startupAutoLogin: startup });
    const { rerender } = renderHook(({ user }) => useConsultationShell(true, user), {
      initialProps: { user: "dr-a" as string | null },
    });
    act(() => useStorageUser.getState().set("dr-a"));
    act(() => useNightDutySettings.getState().setEnabled(true));
    expect(startup).toHaveBeenLastCalledWith("dr-a");
    const pushed = () => fake.callsOf("consultation_set_night_duty").map((c) => c.args.enabled);
    await waitFor(() => expect(pushed().at(-1)).toBe(true));

    // B signs in while the native side still serves A: off for B, pushed at once, and no login
    // with A's switch for B.
    rerender({ user: "dr-b" });
    await waitFor(() => expect(pushed().at(-1)).toBe(false));
    act(() => useStorageUser.getState().set("dr-b"));
    expect(useNightDutySettings.getState().enabled).toBe(false);
    expect(startup).toHaveBeenCalledTimes(1);

    rerender({ user: null });
    rerender({ user: "dr-a" });
    act(() => useStorageUser.getState().set("dr-a"));
    await waitFor(() => expect(pushed().at(-1)).toBe(true));
    expect(useNightDutySettings.getState().enabled).toBe(true);
    expect(startup).toHaveBeenLastCalledWith("dr-a");
    expect(startup).toHaveBeenCalledTimes(2);
  });

  it("names the watch and night duty in a problem report", () => {
    renderHook(() => useConsultationShell(false, null));
    expect(collect_client_state()).toMatchObject({ konsültasyon: "izleme kapalı", "nöbet modu": "kapalı" });
    act(() => {
      useConsultationStore.getState().setFetchedItems([consultation(), consultation({ status: "accepted" })]);
      useConsultationStore.getState().setError("HBYS yanıt vermedi");
      useNightDutySettings.getState().setEnabled(true);
    });
    expect(collect_client_state()).toMatchObject({
      konsültasyon: "sorgu hatalı — HBYS yanıt vermedi",
      "nöbet modu": "açık",
    });
    act(() => useConsultationStore.getState().setFetchedItems([consultation()]));
    expect(collect_client_state()["konsültasyon"]).toMatch(/^aktif — 1 bekleyen, son sorgu \d+s önce$/);
  });
});
