// The one way screens and stores call native commands: the outcome passes through unchanged;
// slow and failed calls leave a line in the log. Arguments are never logged (they carry
// passwords and keys), only the command name and, for engine requests, the message type.
import { shell } from "../shell/adapter";
import { errorText, LOG_BATCH_COMMAND, ui_log } from "./uiLog";

export const SLOW_CALL_MS = 1500;

/** Polled or chatty commands whose duration says nothing useful. */
export const NEVER_SLOW = new Set([
  LOG_BATCH_COMMAND,
  "sidecar_status",
  "ping_sidecar",
  "alarm_get_state",
  "ledger_balance",
]);

function typePart(cmd: string, args: unknown): string {
  if (cmd !== "sidecar_request" || args === null || typeof args !== "object") return "";
  return " type=" + ((args as { msgType?: unknown }).msgType ?? "?");
}

export function invoke_logged<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const t0 = performance.now();
  let call: Promise<T>;
  try {
    call = shell.invoke<T>(cmd, args);
  } catch (err) {
    call = Promise.reject(err);
  }
  return loggedCall(cmd, args, t0, call);
}

/** The outcome of a call sent at `t0`, logged as `invoke_logged` logs it. */
export async function loggedCall<T>(cmd: string, args: object, t0: number, call: Promise<T>): Promise<T> {
  const type = typePart(cmd, args);
  try {
    const result = await call;
    const ms = Math.round(performance.now() - t0);
    if (ms >= SLOW_CALL_MS && !NEVER_SLOW.has(cmd)) {
      ui_log("info", "ipc", `slow: ${cmd}${type} ${ms}ms`);
    }
    return result;
  } catch (err) {
    const ms = Math.round(performance.now() - t0);
    if (cmd !== LOG_BATCH_COMMAND) {
      ui_log("error", "ipc", `failed: ${cmd}${type} ${ms}ms — ${errorText(err)}`);
    }
    throw err;
  }
}
