// The master-key backup kept by the cloud: rebuilt when missing, of another version, or older
// than the last password change.
import { invoke_logged } from "../lib/ipc";
import { cloud_request } from "./client";

export interface KeyBackupStatus {
  exists: boolean;
  keyVersion?: number;
  updatedAt?: string;
  lastReadAt?: string;
}

export function backupNeeded(status: KeyBackupStatus, pwdChangedAt?: string | null): boolean {
  if (!status.exists || status.keyVersion !== 1) return true;
  if (pwdChangedAt && status.updatedAt) return new Date(pwdChangedAt) > new Date(status.updatedAt);
  return false;
}

export async function uploadKeyBackup(userId: string, password: string): Promise<void> {
  const backup = await invoke_logged<{ blob: string; kdfParams: unknown }>("crypto_build_key_backup", {
    userId,
    password,
  });
  await cloud_request("me.keyBackup.put", { blob: backup.blob, kdfParams: backup.kdfParams, keyVersion: 1 });
}

/** Never blocks and never fails its caller; failures go to the console only. */
export async function ensure_key_backup(userId: string, password: string, pwdChangedAt?: string | null): Promise<void> {
  try {
    const status = await cloud_request<KeyBackupStatus>("me.keyBackup.status");
    if (backupNeeded(status, pwdChangedAt)) await uploadKeyBackup(userId, password);
  } catch (e) {
    console.warn("anahtar yedeği güncellenemedi", e);
  }
}
