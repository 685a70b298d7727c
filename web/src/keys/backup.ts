// The master-key backup kept by the cloud: rebuilt when missing, of another version, or older
// than the last password change. These helpers run beside the sign-in flows without being
// awaited: each resolves when done and never rejects. A built backup is also kept on this device
// until the cloud holds that same backup, so a start that has no password to seal a new one with
// can still upload it: no device keeps a key the cloud cannot give back. An upload the cloud
// refused is tried again while the program runs, with a growing wait.
// All of it is the work of the doctor who started it: it goes out in that doctor's cloud session
// (taken when the work began), stops after any wait that session did not survive, and a change of
// doctor ends it with its timers; a backup it kept on this device stays for that doctor's next turn.
import { createStore } from "zustand";
import { invoke_logged } from "../lib/ipc";
import { whenStorageUser } from "../lib/storageUserStore";
import { cloud_request, getClientEnv, isCurrentSession, sessionOf, type CloudSession } from "../cloud/client";
import { CloudHttpError, isNetworkError } from "../cloud/errors";
import { useCloudAuth } from "../cloud/sessionStore";
import { whenKeyReady } from "./keyReady";
import { forgetAtChange } from "../shell/doctorTurn";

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

/** The wait before the first new try of a refused upload; it doubles with every refusal up to the
 *  longest. */
export const BACKUP_RETRY_FIRST_MS = 5_000;
export const BACKUP_RETRY_LONGEST_MS = 600_000;

/** A user's tries of a refused upload: the session they go out in, the number made, and the
 *  timer of the next one. */
interface Retry {
  session: CloudSession;
  tries: number;
  timer: unknown;
}

interface BackupFlowState {
  /** The number of the last sealing request made, and of the latest one for each user. */
  requestSeq: number;
  latestRequest: ReadonlyMap<string, number>;
  /** Each user's line of backup work: the last job queued. */
  userChains: ReadonlyMap<string, Promise<void>>;
  /** The provisioning running for each user: registration and the key step may both ask for it. */
  provisioning: ReadonlyMap<string, Promise<unknown>>;
  /** The new tries of refused uploads, by user. */
  retries: ReadonlyMap<string, Retry>;
  /** The doctor left: their new tries and their requests still waiting end. Work already under
   *  way stops at its next step, as its session has ended. */
  forgetDoctor: () => void;
  /** Forgets the flow state: requests still waiting are dropped. The request number keeps
   *  growing, so none of them can pass for a later one. */
  reset: () => void;
}

const backupFlow = createStore<BackupFlowState>()((set, get) => {
  const stopTimers = () => {
    for (const r of get().retries.values()) if (r.timer !== null) getClientEnv().clearTimeout(r.timer);
  };
  return {
    requestSeq: 0,
    latestRequest: new Map(),
    userChains: new Map(),
    provisioning: new Map(),
    retries: new Map(),
    forgetDoctor: () => {
      stopTimers();
      set({ latestRequest: new Map(), retries: new Map() });
    },
    reset: () => {
      stopTimers();
      set({ latestRequest: new Map(), userChains: new Map(), provisioning: new Map(), retries: new Map() });
    },
  };
});

/** Ends the backup work of the doctor who left: at every change of doctor. */
export function forgetDoctorsBackupWork(): void {
  backupFlow.getState().forgetDoctor();
}
forgetAtChange(forgetDoctorsBackupWork);

type PerUser = {
  latestRequest: number;
  userChains: Promise<void>;
  provisioning: Promise<unknown>;
  retries: Retry;
};

/** Sets (or, with `undefined`, removes) one user's entry of the flow state's `field`. */
function setEntry<K extends keyof PerUser>(field: K, userId: string, value: PerUser[K] | undefined): void {
  backupFlow.setState((s) => {
    const next = new Map(s[field] as ReadonlyMap<string, PerUser[K]>);
    if (value === undefined) next.delete(userId);
    else next.set(userId, value);
    return { [field]: next };
  });
}

/** Runs `job` after every backup job of the user queued before it. */
function inUserLine(userId: string, job: () => Promise<void>): Promise<void> {
  const next = (backupFlow.getState().userChains.get(userId) ?? Promise.resolve()).then(job);
  setEntry("userChains", userId, next);
  void next.then(() => {
    if (backupFlow.getState().userChains.get(userId) === next) setEntry("userChains", userId, undefined);
  });
  return next;
}

/** `crypto_provision_master_key`, joined by every caller while one is running for the user. */
export function provisionMasterKey(userId: string): Promise<unknown> {
  const running = backupFlow.getState().provisioning.get(userId);
  if (running) return running;
  const call = invoke_logged("crypto_provision_master_key", { userId });
  setEntry("provisioning", userId, call);
  const clear = () => {
    if (backupFlow.getState().provisioning.get(userId) === call) setEntry("provisioning", userId, undefined);
  };
  call.then(clear, clear);
  return call;
}

/** A refusal that may pass: the cloud unreachable, busy or failing, not a request it rejects. */
function mayPass(e: unknown): boolean {
  if (e instanceof CloudHttpError) return e.status >= 500 || e.status === 408 || e.status === 429;
  return isNetworkError(e);
}

/** True while the work's session lasts; once it has ended the work stops, which the log says. */
function stillOwned(session: CloudSession): boolean {
  if (isCurrentSession(session)) return true;
  console.info("[keybackup] oturum değişti, yedek işi bırakıldı");
  return false;
}

/** Removes the session's new try, if it is still the user's (a later session of the same doctor
 *  has its own). */
function dropRetry(session: CloudSession): void {
  const retry = backupFlow.getState().retries.get(session.userId);
  if (retry === undefined || retry.session.generation !== session.generation) return;
  if (retry.timer !== null) getClientEnv().clearTimeout(retry.timer);
  setEntry("retries", session.userId, undefined);
}

/** The next try of the user's refused upload, after a wait that grows with every refusal; none
 *  while one is waiting. */
function retryLater(session: CloudSession): void {
  if (!isCurrentSession(session)) return;
  const { userId } = session;
  const retry = backupFlow.getState().retries.get(userId) ?? { session, tries: 0, timer: null };
  if (retry.timer !== null) return;
  const wait = Math.min(BACKUP_RETRY_LONGEST_MS, BACKUP_RETRY_FIRST_MS * 2 ** retry.tries);
  const timer = getClientEnv().setTimeout(() => {
    if (backupFlow.getState().retries.get(userId)?.timer !== timer) return;
    setEntry("retries", userId, { session, tries: retry.tries + 1, timer: null });
    void inUserLine(userId, () => retryKeptBackup(session));
  }, wait);
  setEntry("retries", userId, { session, tries: retry.tries, timer });
}

/** Uploads the kept backup again: only while its owner's session lasts; whoever signs in next
 *  starts afresh. */
async function retryKeptBackup(session: CloudSession): Promise<void> {
  if (!stillOwned(session)) return dropRetry(session);
  try {
    const kept = await invoke_logged<KeyBackup | null>("crypto_pending_key_backup", { userId: session.userId });
    if (!stillOwned(session)) return dropRetry(session);
    if (kept === null) return dropRetry(session);
    await putBackup(session, kept);
  } catch (e) {
    console.warn("[keybackup] yedek yenilenemedi (non-blocking):", e);
  }
}

/** Sends `backup` in its owner's session; once the cloud holds it, it is no longer kept here (a
 *  backup built since stays). A refusal that may pass is tried again later. */
async function putBackup(session: CloudSession, backup: KeyBackup): Promise<void> {
  try {
    await cloud_request(
      "me.keyBackup.put",
      { blob: backup.blob, kdfParams: backup.kdfParams, keyVersion: KEY_BACKUP_VERSION },
      { session },
    );
  } catch (e) {
    if (mayPass(e)) retryLater(session);
    throw e;
  }
  dropRetry(session);
  if (!stillOwned(session)) return;
  await invoke_logged("crypto_forget_pending_key_backup", { userId: session.userId, blob: backup.blob });
}

export async function upload_key_backup(session: CloudSession, password: string): Promise<void> {
  try {
    const backup = await invoke_logged<KeyBackup>("crypto_build_key_backup", { userId: session.userId, password });
    // Built and kept: if the doctor has left meanwhile, it goes up in their next turn.
    if (!stillOwned(session)) return;
    await putBackup(session, backup);
  } catch (e) {
    console.warn("[keybackup] yedek yenilenemedi (non-blocking):", e);
  }
}

/** Without a password: uploads the backup kept on this device from an earlier start whose upload
 *  did not happen, when the cloud holds none or one sealed before the last password change (the
 *  kept one is then sealed under the new password, the cloud's under the old). A cloud backup made
 *  after the last change may be another one than the kept, sealed elsewhere under the same
 *  password: it is not replaced, and the kept one stays, as it is not known to be the cloud's. */
export async function uploadKeptBackup(session: CloudSession): Promise<void> {
  const { userId } = session;
  let kept: KeyBackup | null;
  try {
    kept = await invoke_logged<KeyBackup | null>("crypto_pending_key_backup", { userId });
  } catch (e) {
    console.warn("[keybackup] yedek yenilenemedi (non-blocking):", e);
    return;
  }
  if (kept === null || !stillOwned(session)) return;
  let status: KeyBackupStatus;
  try {
    status = await cloud_request<KeyBackupStatus>("me.keyBackup.status", undefined, { session });
  } catch (e) {
    console.warn("[keybackup] yedek alınamadı (non-blocking):", e);
    if (mayPass(e)) retryLater(session);
    return;
  }
  if (!stillOwned(session)) return;
  const profile = useCloudAuth.getState().user;
  const pwChangedAt = profile?.id === userId ? (profile.passwordChangedAt ?? null) : null;
  if (status.exists === true && !backup_needed(status, pwChangedAt)) return;
  try {
    await putBackup(session, kept);
  } catch (e) {
    console.warn("[keybackup] yedek yenilenemedi (non-blocking):", e);
  }
}

export async function ensure_key_backup(
  session: CloudSession,
  password: string,
  pwChangedAt?: string | null,
): Promise<void> {
  let status: KeyBackupStatus;
  try {
    status = await cloud_request<KeyBackupStatus>("me.keyBackup.status", undefined, { session });
  } catch (e) {
    console.warn("[keybackup] yedek alınamadı (non-blocking):", e);
    return;
  }
  if (stillOwned(session) && backup_needed(status, pwChangedAt)) await upload_key_backup(session, password);
}

/** After registration: the key made now, then its backup; in the user's line of backup work, so a
 *  key step's upload of a kept backup waits for it. */
export function provision_and_backup(userId: string, password: string): Promise<void> {
  const session = sessionOf(userId);
  return inUserLine(userId, async () => {
    // The key is made for the doctor the native side serves: once the sign-in has set them, and
    // not at all when another doctor came first (the key step makes it in their next turn).
    if (!(await whenStorageUser(userId))) return;
    try {
      await provisionMasterKey(userId);
    } catch (e) {
      console.warn("[keybackup] register provision başarısız (bootstrap fallback devreye girer):", e);
    }
    if (session !== null && stillOwned(session)) await ensure_key_backup(session, password, null);
  });
}

/** What a sign-in flow asks of the backup: brought up to date (`pwChangedAt` from the profile), or
 *  rebuilt because the password that seals it has just changed; what a start or key step asks
 *  without a password: the kept backup uploaded when the cloud has none. */
export type BackupRequest = { kind: "ensure"; pwChangedAt: string | null } | { kind: "rebuild" } | { kind: "kept" };

/**
 * Builds the user's backup once the key step for that user has ended on this device (the key is
 * here; the engine need not have it): on a first sign-in here the key only exists after that step,
 * and a backup attempted earlier fails and is not tried again. Requests of one user run one after
 * another, and one still waiting gives way to a newer one (a forced password change after the
 * sign-in seals with the new password only). The request belongs to the user's cloud session held
 * now: none held, nothing is done.
 * Resolves when done or dropped (another user's key step began first, or the session ended);
 * never rejects.
 */
export function backupAfterKeyStep(userId: string, password: string | null, request: BackupRequest): Promise<void> {
  const session = sessionOf(userId);
  if (session === null) return Promise.resolve();
  // A request without a password replaces none and is replaced by none: it only uploads what a
  // request with one kept.
  const sealing = request.kind !== "kept";
  const seq = sealing ? backupFlow.getState().requestSeq + 1 : 0;
  if (sealing) {
    backupFlow.setState({ requestSeq: seq });
    setEntry("latestRequest", userId, seq);
  }
  // Asked now, not when the job's turn comes: a key step for another user beginning meanwhile
  // must drop this request.
  const ready = whenKeyReady(userId);
  const job = async () => {
    if (!(await ready) || !stillOwned(session)) return;
    if (request.kind === "kept") return uploadKeptBackup(session);
    if (backupFlow.getState().latestRequest.get(userId) !== seq || password === null) return;
    if (request.kind === "rebuild") await upload_key_backup(session, password);
    else await ensure_key_backup(session, password, request.pwChangedAt);
  };
  return inUserLine(userId, job);
}
