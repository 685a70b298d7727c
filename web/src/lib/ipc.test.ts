import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { invoke_logged } from "./ipc";
import { pendingUiLog } from "./uiLog";

/** The call starts at t=1000 and ends `elapsed` ms later. */
function clock(elapsed: number) {
  vi.spyOn(performance, "now")
    .mockReturnValueOnce(1000)
    .mockReturnValueOnce(1000 + elapsed);
}

const lines = () => pendingUiLog().entries.map((e) => [e.level, e.scope, e.message]);

describe("invoke_logged", () => {
  it.each([
    ["just under the threshold", "x", 1499.4, []],
    ["rounds half up to the threshold", "x", 1499.5, [["info", "ipc", "slow: x 1500ms"]]],
    ["well over", "patient_list", 4321.2, [["info", "ipc", "slow: patient_list 4321ms"]]],
    ["never noted: ping_sidecar", "ping_sidecar", 9000, []],
    ["never noted: sidecar_status", "sidecar_status", 9000, []],
    ["never noted: alarm_get_state", "alarm_get_state", 9000, []],
    ["never noted: ledger_balance", "ledger_balance", 9000, []],
    ["never noted: frontend_log_batch", "frontend_log_batch", 9000, []],
  ])("slow success, %s", async (_n, cmd, elapsed, expected) => {
    installFakeBridge({ commands: { [cmd]: { value: 7 } } });
    clock(elapsed);
    await expect(invoke_logged(cmd)).resolves.toBe(7);
    expect(lines()).toEqual(expected);
  });

  it.each([
    ["text error", "note_read", {}, "Not okunamadı", 12.4, "failed: note_read 12ms — Not okunamadı"],
    ["never-slow command still noted", "ping_sidecar", {}, "engine down", 3, "failed: ping_sidecar 3ms — engine down"],
    [
      "engine request with its type",
      "sidecar_request",
      { msgType: "capture.status", payload: { masterKey: "c2VjcmV0" } },
      "boom",
      3,
      "failed: sidecar_request type=capture.status 3ms — boom",
    ],
    [
      "engine request without a type",
      "sidecar_request",
      { payload: 1 },
      "boom",
      0,
      "failed: sidecar_request type=? 0ms — boom",
    ],
    [
      "object error with a message",
      "cloud_load_tokens",
      {},
      { kind: "io", message: "dosya okunamadı" },
      5,
      "failed: cloud_load_tokens 5ms — dosya okunamadı",
    ],
    ["object error without a message", "auth_attach", {}, { code: 7 }, 5, 'failed: auth_attach 5ms — {"code":7}'],
  ])("failure, %s", async (_n, cmd, args, error, elapsed, message) => {
    installFakeBridge({ commands: { [cmd]: { error } } });
    clock(elapsed);
    const outcome = await invoke_logged(cmd, args).then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(outcome).toEqual(error);
    expect(lines()).toEqual([["error", "ipc", message]]);
  });

  it("never logs the arguments, only the command and the message type", async () => {
    installFakeBridge({ commands: { crypto_restore_key_backup: { error: "Parola yanlış" } } });
    clock(1);
    await invoke_logged("crypto_restore_key_backup", { password: "hunter2-gizli" }).catch(() => {});
    expect(JSON.stringify(pendingUiLog().entries)).not.toContain("hunter2");
  });

  it("does not note a failed log batch (it would feed itself)", async () => {
    installFakeBridge({ commands: { frontend_log_batch: { error: "invalid args" } } });
    await expect(invoke_logged("frontend_log_batch", { entries: [] })).rejects.toBe("invalid args");
    expect(lines()).toEqual([]);
  });

  it("sends an empty object when no arguments are given", async () => {
    const fake = installFakeBridge({ commands: { run_list: { value: [] } } });
    await invoke_logged("run_list");
    await invoke_logged("run_list", { a: 1 });
    expect(fake.calls).toEqual([
      { cmd: "run_list", args: {} },
      { cmd: "run_list", args: { a: 1 } },
    ]);
  });

  it("notes a call that fails because the page runs outside the shell", async () => {
    clock(0);
    await expect(invoke_logged("patient_list")).rejects.toBe("Nuvak masaüstü kabuğu bulunamadı");
    expect(lines()).toEqual([["error", "ipc", "failed: patient_list 0ms — Nuvak masaüstü kabuğu bulunamadı"]]);
  });
});
