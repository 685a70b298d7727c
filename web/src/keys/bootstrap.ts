// The key step: decides whether this device has the user's master key, must restore it from the
// cloud backup, may make a new one, or must stop and say why; then hands the key to the engine
// and migrates the user's older data. A new key is made only when no older key can exist: a new
// key makes every file sealed under an older one unreadable for good.
import { invoke_logged } from "../lib/ipc";
import { cloud_request } from "../cloud/client";
import { provisionMasterKey } from "./backup";
import { keyStepBegan, keyStepEnded } from "./keyReady";

export type KeyState = "Present" | "AllSourcesMissing" | "KeyringUnavailable" | "Corrupt";
export type BackupStatus = "not-probed" | "exists" | "missing" | "uncertain";
export type KeyBlockReason = "offline" | "keyring" | "corrupt";

export type KeyDecision =
  | { kind: "use-existing" }
  | { kind: "provision-new" }
  | { kind: "restore-dialog" }
  | { kind: "block-key-unavailable"; reason: KeyBlockReason };

export type KeyOutcome =
  { kind: "done" } | { kind: "restore"; userId: string } | { kind: "block"; userId: string; reason: KeyBlockReason };

export interface KeyDecisionInput {
  userId: string | null;
  forceNewKey: boolean;
  keyState: KeyState | null;
  backupStatus: BackupStatus;
}

export function decide_key_bootstrap({ userId, forceNewKey, keyState, backupStatus }: KeyDecisionInput): KeyDecision {
  if (!userId) return { kind: "use-existing" };
  if (forceNewKey) return { kind: "provision-new" };
  if (keyState === "KeyringUnavailable") return { kind: "block-key-unavailable", reason: "keyring" };
  if (keyState === "Corrupt") return { kind: "block-key-unavailable", reason: "corrupt" };
  if (keyState === "AllSourcesMissing") {
    if (backupStatus === "exists") return { kind: "restore-dialog" };
    if (backupStatus === "missing") return { kind: "provision-new" };
    return { kind: "block-key-unavailable", reason: "offline" };
  }
  return { kind: "use-existing" };
}

export const BACKUP_STATUS_DELAYS = [0, 400, 900, 1800, 3000] as const;

const timerSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Asks for the backup status with waits between attempts. Only an explicit `exists` of true or
 * false counts as an answer: anything else (a missing field, null, another shape) could turn a
 * lost answer into "no backup" and so into a new key, and is taken as a failed attempt.
 */
export async function retry_backup_status(
  op: () => Promise<unknown>,
  delays: readonly number[] = BACKUP_STATUS_DELAYS,
  sleep: (ms: number) => Promise<void> = timerSleep,
): Promise<{ exists: boolean } | "uncertain"> {
  for (const delay of delays) {
    if (delay !== 0) await sleep(delay);
    try {
      const answer = (await op()) as { exists?: unknown } | null;
      const exists = answer?.exists;
      if (exists === true || exists === false) return { exists };
    } catch {
      // the next attempt, if any
    }
  }
  return "uncertain";
}

/** Answers false once a newer run replaced this one. */
export type IsCurrent = () => boolean;

/** Thrown (and swallowed by the caller) when a newer run replaced this one. */
export class SupersededRun extends Error {
  override name = "SupersededRun";
}

export interface KeyStepDeps {
  sleep?: (ms: number) => Promise<void>;
  delays?: readonly number[];
}

/**
 * Runs the key step for `userId` (null: nobody signed in): makes sure the user's key is on this
 * device, restoring or making it where the rules allow, and moves the user's older data. The
 * engine takes no part: the key is handed to it by `handKeyToEngine` whenever it is ready, so a
 * stopped engine keeps neither the key nor its backup from being made. After every wait the run
 * checks `isCurrent` and stops with `SupersededRun` before any further effect, so an older run
 * can never raise a screen for a user who left.
 */
export async function run_key_bootstrap(
  userId: string | null,
  forceNew: boolean,
  isCurrent: IsCurrent = () => true,
  deps: KeyStepDeps = {},
): Promise<KeyOutcome> {
  const still = () => {
    if (!isCurrent()) throw new SupersededRun();
  };
  still();
  keyStepBegan(userId);
  if (userId) {
    let keyState: KeyState | null = null;
    let backupStatus: BackupStatus = "not-probed";
    if (!forceNew) {
      keyState = await invoke_logged<KeyState>("crypto_probe_key_state", { userId });
      still();
      if (keyState === "AllSourcesMissing") {
        const r = await retry_backup_status(
          () => cloud_request("me.keyBackup.status"),
          deps.delays,
          (ms) => (deps.sleep ?? timerSleep)(ms).then(still),
        );
        still();
        backupStatus = r === "uncertain" ? "uncertain" : r.exists ? "exists" : "missing";
      }
    }
    const decision = decide_key_bootstrap({ userId, forceNewKey: forceNew, keyState, backupStatus });
    if (decision.kind === "block-key-unavailable") return { kind: "block", userId, reason: decision.reason };
    if (decision.kind === "restore-dialog") return { kind: "restore", userId };
    if (decision.kind === "provision-new") {
      await provisionMasterKey(userId);
      still();
    }
  }
  if (userId) {
    keyStepEnded(userId);
    try {
      const report = await invoke_logged<{ migrated_files?: number; errors?: unknown[] }>(
        "migrate_legacy_data_for_user",
        { userId },
      );
      if ((report?.migrated_files ?? 0) > 0)
        console.info(`[migration] ${report.migrated_files} legacy dosyası taşındı`);
      if (Array.isArray(report?.errors) && report.errors.length > 0)
        console.warn("[migration] hatalar:", report.errors);
    } catch (e) {
      console.error("[migration] başarısız:", e);
    }
  }
  return { kind: "done" };
}

/** Hands the storage user's key (none: the key of no user) to the engine, after the key step for
 *  that user is done; again after every start of the engine. Stops with `SupersededRun` when a
 *  newer run replaced this one before the key was sent. */
export async function handKeyToEngine(userId: string | null, isCurrent: IsCurrent = () => true): Promise<void> {
  if (!isCurrent()) throw new SupersededRun();
  const key = await invoke_logged<string>("crypto_get_master_key", { userId: userId ?? null });
  if (!isCurrent()) throw new SupersededRun();
  await invoke_logged("sidecar_request", {
    msgType: "crypto.set_master_key",
    payload: userId ? { key, userId } : { key },
  });
}
