// The main window's view of the engine's readiness: its events and the start's question, in
// whatever order their answers come.
import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { useEngineReady } from "./engineReady";

let fake: FakeControl;

beforeEach(() => {
  fake = installFakeBridge({ commands: {} });
});

describe("engine readiness", () => {
  it.each([
    ["the answer", "sidecar:engine_ready", false, true],
    ["no answer", "sidecar:engine_ready", undefined, true],
    ["the answer", "sidecar:restarting", true, false],
  ] as const)(
    "an event heard while the start's question waits outranks %s given before it (%s)",
    async (_, event, answer, expected) => {
      const status = fake.defer("sidecar_status");
      const { result } = renderHook(() => useEngineReady());
      await waitFor(() => expect(fake.calls.some((c) => c.cmd === "sidecar_status")).toBe(true));
      if (event === "sidecar:restarting") act(() => fake.fire("sidecar:engine_ready", null));
      act(() => fake.fire(event, null));
      // The engine answered before it changed; its answer arrives after the event.
      if (answer === undefined) await act(async () => status.reject(new Error("down")));
      else await act(async () => status.resolve(answer));
      expect(result.current).toBe(expected);
    },
  );

  it("with no event the start's answer holds: a page opened while the engine runs", async () => {
    fake.respond("sidecar_status", { value: true });
    const { result } = renderHook(() => useEngineReady());
    await waitFor(() => expect(result.current).toBe(true));
  });
});
