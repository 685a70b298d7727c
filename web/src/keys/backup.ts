// The master-key backup kept by the cloud: rebuilt when missing, of another version, or older
// than the last password change. These helpers run beside the sign-in flows without being
// awaited: each resolves when done and never rejects.
import { invoke_logged } from "../lib/ipc";
import { cloud_request } from "../cloud/client";
import { whenKeyReady } from "./keyReady";

export const KEY_BACKUP_VERSION = 1;

export interface KeyBackupStatus {
  exists: boolean;
  keyVersion?: number;
  updatedAt?: string;
  lastReadAt?: string;
}

export interface KeyBackup {
  blob: string;
  kdfParams: unknown;
}

/** An instant in milliseconds, or null for a missing or unreadable time. */
function instant(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text === "") return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

/** True when the backup must be (re)built. Times are compared as instants: offsets and fraction
 *  digits differ between writers. */
export function backup_needed(status: KeyBackupStatus, pwChangedAt?: string | null): boolean {
  if (!status.exists || status.keyVersion !== KEY_BACKUP_VERSION) return true;
  const changed = instant(pwChangedAt);
  const updated = instant(status.updatedAt);
  if (changed !== null && updated !== null) return changed > updated;
  return false;
}

// One provisioning per user at a time: registration and the key step may both ask for it.
const provisioning = new Map<string, Promise<unknown>>();

/** `crypto_provision_master_key`, joined by every caller while one is running for the user. */
export function provisionMasterKey(userId: string): Promise<unknown> {
  const running = provisioning.get(userId);
  if (running) return running;
  const call = invoke_logged("crypto_provision_master_key", { userId });
  provisioning.set(userId, call);
  const clear = () => {
    if (provisioning.get(userId) === call) provisioning.delete(userId);
  };
  call.then(clear, clear);
  return call;
}

export async function upload_key_backup(userId: string, password: string): Promise<void> {
  try {
    const backup = await invoke_logged<KeyBackup>("crypto_build_key_backup", { userId, password });
    await cloud_request("me.keyBackup.put", {
      blob: backup.blob,
      kdfParams: backup.kdfParams,
      keyVersion: KEY_BACKUP_VERSION,
    });
  } catch (e) {
    console.warn("[keybackup] yedek yenilenemedi (non-blocking):", e);
  }
}

export async function ensure_key_backup(userId: string, password: string, pwChangedAt?: string | null): Promise<void> {
  let status: KeyBackupStatus;
  try {
    status = await cloud_request<KeyBackupStatus>("me.keyBackup.status");
  } catch (e) {
    console.warn("[keybackup] yedek alınamadı (non-blocking):", e);
    return;
  }
  if (backup_needed(status, pwChangedAt)) await upload_key_backup(userId, password);
}

export async function provision_and_backup(userId: string, password: string): Promise<void> {
  try {
    await provisionMasterKey(userId);
  } catch (e) {
    console.warn("[keybackup] register provision başarısız (bootstrap fallback devreye girer):", e);
  }
  await ensure_key_backup(userId, password, null);
}

/** What a sign-in flow asks of the backup: brought up to date (`pwChangedAt` from the profile), or
 *  rebuilt because the password that seals it has just changed. */
export type BackupRequest = { kind: "ensure"; pwChangedAt: string | null } | { kind: "rebuild" };

let requestSeq = 0;
const latestRequest = new Map<string, number>();
const userChains = new Map<string, Promise<void>>();

/**
 * Builds the user's backup once the key step for that user has ended on this device: on a first
 * sign-in here the key only exists after that step, and a backup attempted earlier fails and is
 * not tried again. Requests of one user run one after another, and one still waiting gives way to
 * a newer one (a forced password change after the sign-in seals with the new password only).
 * Resolves when done or dropped (another user's key step began first); never rejects.
 */
export function backupAfterKeyStep(userId: string, password: string, request: BackupRequest): Promise<void> {
  const seq = ++requestSeq;
  latestRequest.set(userId, seq);
  // Asked now, not when the job's turn comes: a key step for another user beginning meanwhile
  // must drop this request.
  const ready = whenKeyReady(userId);
  const job = async () => {
    if (!(await ready)) return;
    if (latestRequest.get(userId) !== seq) return;
    if (request.kind === "rebuild") await upload_key_backup(userId, password);
    else await ensure_key_backup(userId, password, request.pwChangedAt);
  };
  const next = (userChains.get(userId) ?? Promise.resolve()).then(job);
  userChains.set(userId, next);
  void next.then(() => {
    if (userChains.get(userId) === next) userChains.delete(userId);
  });
  return next;
}
