import { describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { useSubmit } from "./useSubmit";

type Form = { ok: true; body: string } | { ok: false; error: string };

/** A send that answers when the test says so. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(check: () => Form | Promise<Form>, send: (c: { body: string }) => Promise<string>) {
  const onDone = vi.fn();
  const hook = renderHook(() => useSubmit({ check, send, errorText: (e) => "gönderilemedi: " + String(e), onDone }));
  return { hook, onDone, now: () => hook.result.current };
}

describe("useSubmit", () => {
  it("a refused check shows its text and sends nothing", async () => {
    const send = vi.fn();
    const { now } = setup(() => ({ ok: false, error: "Tutar geçersiz." }), send);
    await act(() => now().submit());
    expect(now()).toMatchObject({ status: "error", busy: false, error: "Tutar geçersiz.", result: null });
    expect(send).not.toHaveBeenCalled();
  });

  it("sends the checked value, is busy while sending, then shows the answer", async () => {
    const answer = deferred<string>();
    const send = vi.fn(() => answer.promise);
    const { now, onDone } = setup(() => ({ ok: true, body: "yüz" }), send);
    let done!: Promise<void>;
    act(() => {
      done = now().submit();
    });
    expect(now()).toMatchObject({ status: "sending", busy: true, error: null });
    expect(send).toHaveBeenCalledWith({ ok: true, body: "yüz" });
    await act(async () => {
      answer.resolve("ref-1");
      await done;
    });
    expect(now()).toMatchObject({ status: "done", busy: false, result: "ref-1", error: null });
    expect(onDone).toHaveBeenCalledWith("ref-1");
  });

  it("a check that waits is shown as checking", async () => {
    const checked = deferred<Form>();
    const send = vi.fn(async () => "ok");
    const { now } = setup(() => checked.promise, send);
    let done!: Promise<void>;
    act(() => {
      done = now().submit();
    });
    expect(now()).toMatchObject({ status: "checking", busy: true });
    expect(send).not.toHaveBeenCalled();
    await act(async () => {
      checked.resolve({ ok: true, body: "x" });
      await done;
    });
    expect(now().status).toBe("done");
  });

  it("a failed send shows its text, keeps no answer and lets the user try again", async () => {
    const send = vi.fn().mockRejectedValueOnce("ağ yok").mockResolvedValueOnce("ref-2");
    const { now, onDone } = setup(() => ({ ok: true, body: "b" }), send);
    await act(() => now().submit());
    expect(now()).toMatchObject({ status: "error", busy: false, error: "gönderilemedi: ağ yok", result: null });
    expect(onDone).not.toHaveBeenCalled();
    await act(() => now().submit());
    expect(now()).toMatchObject({ status: "done", error: null, result: "ref-2" });
    expect(send).toHaveBeenCalledTimes(2);
  });

  it("a second press while one is under way sends nothing more", async () => {
    const answer = deferred<string>();
    const send = vi.fn(() => answer.promise);
    const { now } = setup(() => ({ ok: true, body: "b" }), send);
    let first!: Promise<void>;
    act(() => {
      first = now().submit();
      void now().submit();
    });
    await act(() => now().submit());
    expect(send).toHaveBeenCalledTimes(1);
    await act(async () => {
      answer.resolve("ref");
      await first;
    });
    expect(now().status).toBe("done");
  });

  it("a check that throws is shown like a failed send", async () => {
    const send = vi.fn();
    const { now } = setup(() => Promise.reject("okunamadı"), send);
    await act(() => now().submit());
    expect(now()).toMatchObject({ status: "error", busy: false, error: "gönderilemedi: okunamadı" });
    expect(send).not.toHaveBeenCalled();
  });
});
