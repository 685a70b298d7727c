// The key step's decision, the backup-status retries and the call sequences against the fake
// native side and the stand-in cloud service.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import {
  REQUEST_TIMEOUT_MS,
  sessionOf,
  setBaseUrl,
  setClientEnv,
  setTokens,
  type StoredAuthTokens,
} from "../cloud/client";
import { useCloudAuth, type CloudUser } from "../cloud/sessionStore";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import {
  BACKUP_RETRY_FIRST_MS,
  backupAfterKeyStep,
  backup_needed,
  forgetDoctorsBackupWork,
  provision_and_backup,
  provisionMasterKey,
  uploadKeptBackup,
} from "./backup";
import { keyStepBegan, keyStepEnded, whenKeyReady } from "./keyReady";
import { useStorageUser } from "../lib/storageUserStore";
import {
  decide_key_bootstrap,
  retry_backup_status,
  handKeyToEngine,
  run_key_bootstrap,
  SupersededRun,
  type BackupStatus,
  type KeyDecision,
  type KeyState,
} from "./bootstrap";

const KEY = "A".repeat(43) + "=";
let standin: Standin;
let fake: FakeControl;
let userId: string;
let accessToken: string;

const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});

beforeEach(async () => {
  await control("POST", "/__control/reset", {});
  await control("DELETE", "/__control/requests");
  const body = await logIn(SEED_USER);
  userId = body.user.id;
  accessToken = body.tokens.accessToken;
  setBaseUrl(standin.url);
  setTokens(body.tokens, userId);
  // The native side serves the doctor, as after the frame's sign-in.
  useStorageUser.getState().set(userId);
  fake = installFakeBridge({
    commands: {
      crypto_provision_master_key: { value: KEY },
      crypto_get_master_key: { value: KEY },
      sidecar_request: { value: true },
      migrate_legacy_data_for_user: {
        value: { migrated_files: 0, skipped_existing: 0, legacy_data_present: false, errors: [] },
      },
    },
  });
});

async function logIn(who: { email: string; password: string }) {
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify(who),
  });
  return (await res.json()) as { user: { id: string }; tokens: StoredAuthTokens };
}

const cloudOps = async () =>
  ((await control("GET", "/__control/requests")).items as { op: string }[])
    .map((r) => r.op)
    .filter((op) => op.startsWith("me.keyBackup"));
const commands = () => fake.calls.map((c) => c.cmd).filter((c) => c !== "frontend_log_batch");
/** A backup stored for a user (the seeded one by default), as the client stores one. */
async function putBackup(token = accessToken, blob = "AAAA"): Promise<void> {
  await fetch(standin.url + "/me/key-backup", {
    method: "PUT",
    headers: {
      Accept: "application/vnd.nuvak.v1+json",
      "Content-Type": "application/json",
      Authorization: "Bearer " + token,
    },
    body: JSON.stringify({ blob, kdfParams: { algo: "argon2id" }, keyVersion: 1 }),
  });
  await control("DELETE", "/__control/requests");
}

describe("decide_key_bootstrap", () => {
  const cases: [string | null, boolean, KeyState | null, BackupStatus, KeyDecision][] = [
    [null, true, "Corrupt", "exists", { kind: "use-existing" }],
    ["u", true, "KeyringUnavailable", "not-probed", { kind: "provision-new" }],
    ["u", false, "KeyringUnavailable", "not-probed", { kind: "block-key-unavailable", reason: "keyring" }],
    ["u", false, "Corrupt", "not-probed", { kind: "block-key-unavailable", reason: "corrupt" }],
    ["u", false, "AllSourcesMissing", "exists", { kind: "restore-dialog" }],
    ["u", false, "AllSourcesMissing", "missing", { kind: "provision-new" }],
    ["u", false, "AllSourcesMissing", "uncertain", { kind: "block-key-unavailable", reason: "offline" }],
    ["u", false, "AllSourcesMissing", "not-probed", { kind: "block-key-unavailable", reason: "offline" }],
    ["u", false, "Present", "not-probed", { kind: "use-existing" }],
    ["u", false, null, "not-probed", { kind: "use-existing" }],
  ];
  it.each(cases)("user %j force %j state %j backup %j", (userId, forceNewKey, keyState, backupStatus, want) => {
    expect(decide_key_bootstrap({ userId, forceNewKey, keyState, backupStatus })).toEqual(want);
  });
});

describe("retry_backup_status", () => {
  const run = async (answers: (() => unknown)[]) => {
    const waits: number[] = [];
    let calls = 0;
    const result = await retry_backup_status(
      async () => answers[Math.min(calls++, answers.length - 1)](),
      undefined,
      async (ms) => void waits.push(ms),
    );
    return { result, waits, calls };
  };
  const fail = () => {
    throw new Error("ağ");
  };

  it("answers on the third attempt after waits of 400 and 900 ms", async () => {
    expect(await run([fail, fail, () => ({ exists: true })])).toEqual({
      result: { exists: true },
      waits: [400, 900],
      calls: 3,
    });
  });

  it("gives up as uncertain after five failures and 6.1 s of waiting", async () => {
    const r = await run([fail]);
    expect(r).toMatchObject({ result: "uncertain", calls: 5 });
    expect(r.waits.reduce((a, b) => a + b, 0)).toBe(6100);
  });

  it("takes only an explicit true or false as an answer", async () => {
    expect((await run([() => ({ exists: false })])).result).toEqual({ exists: false });
    for (const odd of [{}, { exists: null }, { exists: "false" }, { exists: 0 }, null]) {
      expect((await run([() => odd])).result, JSON.stringify(odd)).toBe("uncertain");
    }
  });
});

describe("backup_needed", () => {
  const current = { exists: true, keyVersion: 1, updatedAt: "2026-03-01T10:00:00Z" };
  it.each([
    ["no backup", { exists: false }, null, true],
    ["other key version", { ...current, keyVersion: 2 }, null, true],
    ["password changed after the backup", current, "2026-03-01T10:00:01Z", true],
    ["password changed before the backup", current, "2026-03-01T09:59:59Z", false],
    // Same instant written with an offset and fraction digits: not later.
    ["same instant, other notation", current, "2026-03-01T13:00:00.000+03:00", false],
    ["later instant, earlier text", current, "2026-03-01T10:30:00+00:00", true],
    ["no password time", current, null, false],
    ["unreadable password time", current, "dün", false],
    ["unreadable backup time", { ...current, updatedAt: "?" }, "2026-03-02T00:00:00Z", false],
  ])("%s", (_name, status, changedAt, want) => {
    expect(backup_needed(status, changedAt)).toBe(want);
  });
});

const noWaitDeps = { sleep: async () => {} };

describe("run_key_bootstrap", () => {
  const noWait = noWaitDeps;

  it("without a user asks nothing: no probe, no cloud, no migration", async () => {
    expect(await run_key_bootstrap(null, false)).toEqual({ kind: "done" });
    expect(commands()).toEqual([]);
    expect(await cloudOps()).toEqual([]);
  });

  it("the engine is handed the key of the user, or of no user", async () => {
    await handKeyToEngine(null);
    await handKeyToEngine(userId);
    expect(fake.callsOf("crypto_get_master_key").map((c) => c.args)).toEqual([{ userId: null }, { userId }]);
    expect(fake.callsOf("sidecar_request").map((c) => c.args)).toEqual([
      { msgType: "crypto.set_master_key", payload: { key: KEY } },
      { msgType: "crypto.set_master_key", payload: { key: KEY, userId } },
    ]);
  });

  it("the key is on the device for the backup before the engine has it, and without one", async () => {
    fake.respond("crypto_probe_key_state", { value: "Present" });
    fake.respond("sidecar_request", { error: "Sidecar not running" });
    const ready = whenKeyReady(userId);
    expect(await run_key_bootstrap(userId, false)).toEqual({ kind: "done" });
    expect(await ready).toBe(true);
    expect(fake.callsOf("sidecar_request")).toEqual([]);
  });

  it("with a present key asks no cloud and migrates", async () => {
    fake.respond("crypto_probe_key_state", { value: "Present" });
    expect(await run_key_bootstrap(userId, false)).toEqual({ kind: "done" });
    expect(commands()).toEqual(["crypto_probe_key_state", "migrate_legacy_data_for_user"]);
    expect(await cloudOps()).toEqual([]);
  });

  it("provisions a new key only when the cloud says no backup exists", async () => {
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    expect(await run_key_bootstrap(userId, false, undefined, noWait)).toEqual({ kind: "done" });
    expect(commands()).toEqual([
      "crypto_probe_key_state",
      "crypto_provision_master_key",
      "migrate_legacy_data_for_user",
    ]);
    expect(await cloudOps()).toEqual(["me.keyBackup.status"]);
  });

  it("asks for a restore when a backup exists, and hands the engine nothing", async () => {
    await putBackup();
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    expect(await run_key_bootstrap(userId, false, undefined, noWait)).toEqual({ kind: "restore", userId });
    expect(commands()).toEqual(["crypto_probe_key_state"]);
  });

  it("blocks as offline when the status cannot be read, without making a key", async () => {
    await control("POST", "/__control/fault", { op: "me.keyBackup.status", times: 5, status: 503 });
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    const slept: number[] = [];
    const outcome = await run_key_bootstrap(userId, false, undefined, { sleep: async (ms) => void slept.push(ms) });
    expect(outcome).toEqual({ kind: "block", userId, reason: "offline" });
    expect(slept).toEqual([400, 900, 1800, 3000]);
    expect(commands()).toEqual(["crypto_probe_key_state"]);
  });

  it.each([
    ["KeyringUnavailable", "keyring"],
    ["Corrupt", "corrupt"],
  ])("blocks on %s without asking the cloud", async (state, reason) => {
    fake.respond("crypto_probe_key_state", { value: state });
    expect(await run_key_bootstrap(userId, false)).toEqual({ kind: "block", userId, reason });
    expect(await cloudOps()).toEqual([]);
  });

  it("after a give-up provisions without probing and migrates", async () => {
    expect(await run_key_bootstrap(userId, true)).toEqual({ kind: "done" });
    expect(commands()).toEqual(["crypto_provision_master_key", "migrate_legacy_data_for_user"]);
  });

  it("rejects with the first failing command and hands nothing over", async () => {
    fake.respond("crypto_probe_key_state", { error: "Keychain error: locked" });
    await expect(run_key_bootstrap(userId, false)).rejects.toBe("Keychain error: locked");
    expect(commands()).toEqual(["crypto_probe_key_state"]);
  });

  it("still ends done when the migration fails, and reports what it moved", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.respond("crypto_probe_key_state", { value: "Present" });
    fake.respond("migrate_legacy_data_for_user", { error: "IO error: disk" });
    expect(await run_key_bootstrap(userId, false)).toEqual({ kind: "done" });
    expect(error).toHaveBeenCalledWith("[migration] başarısız:", "IO error: disk");
    fake.respond("migrate_legacy_data_for_user", { value: { migrated_files: 3, errors: ["a.json"] } });
    await run_key_bootstrap(userId, false);
    expect(info).toHaveBeenCalledWith("[migration] 3 legacy dosyası taşındı");
    expect(warn).toHaveBeenCalledWith("[migration] hatalar:", ["a.json"]);
  });

  it("a run replaced during the backup retries stops before any effect", async () => {
    await control("POST", "/__control/fault", { op: "me.keyBackup.status", times: 5, status: 503 });
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    let current = true;
    const run = run_key_bootstrap(userId, false, () => current, {
      sleep: async () => {
        current = false; // a newer run started while this one waited
      },
    });
    await expect(run).rejects.toBeInstanceOf(SupersededRun);
    expect(commands()).toEqual(["crypto_probe_key_state"]);
  });

  it("a hand-over replaced while the key was fetched never reaches the engine", async () => {
    const gate = fake.defer("crypto_get_master_key");
    let current = true;
    const run = handKeyToEngine(userId, () => current);
    await vi.waitFor(() => expect(fake.callsOf("crypto_get_master_key")).toHaveLength(1));
    current = false;
    gate.resolve(KEY);
    await expect(run).rejects.toBeInstanceOf(SupersededRun);
    expect(fake.callsOf("sidecar_request")).toEqual([]);
  });
});

describe("key backup helpers", () => {
  it("provisioning is one call per user while it runs", async () => {
    const gate = fake.defer("crypto_provision_master_key");
    const a = provisionMasterKey("u1");
    const b = provisionMasterKey("u1");
    const other = provisionMasterKey("u2");
    gate.resolve(KEY);
    await Promise.all([a, b, other]);
    expect(fake.callsOf("crypto_provision_master_key").map((c) => c.args.userId)).toEqual(["u1", "u2"]);
  });

  it("after registration the key is made only once the native side serves the new doctor", async () => {
    fake.respond("crypto_build_key_backup", { value: { blob: "AAAA", kdfParams: { algo: "argon2id" } } });
    useStorageUser.getState().set(null);
    const job = provision_and_backup(userId, "yeni-parola-123");
    await Promise.resolve();
    expect(fake.callsOf("crypto_provision_master_key")).toEqual([]);
    useStorageUser.getState().set(userId);
    await job;
    expect(fake.callsOf("crypto_provision_master_key").map((c) => c.args.userId)).toEqual([userId]);

    // Another doctor set first: nothing is made for the one who registered.
    useStorageUser.getState().set(null);
    const dropped = provision_and_backup(userId, "yeni-parola-123");
    useStorageUser.getState().set("baska-hekim");
    await dropped;
    expect(fake.callsOf("crypto_provision_master_key")).toHaveLength(1);
  });

  it("after registration provisions and uploads the backup; failures only warn", async () => {
    fake.respond("crypto_build_key_backup", { value: { blob: "AAAA", kdfParams: { algo: "argon2id" } } });
    await provision_and_backup(userId, "yeni-parola-123");
    expect(await cloudOps()).toEqual(["me.keyBackup.status", "me.keyBackup.put"]);

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.respond("crypto_provision_master_key", { error: "Keychain error: locked" });
    await control("POST", "/__control/fault", { op: "me.keyBackup.status", times: 1, status: 503 });
    await expect(provision_and_backup(userId, "x")).resolves.toBeUndefined();
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "[keybackup] register provision başarısız (bootstrap fallback devreye girer):",
      "[keybackup] yedek alınamadı (non-blocking):",
    ]);
  });
});

describe("backup_after_key_step", () => {
  const BACKUP = { value: { blob: "AAAA", kdfParams: { algo: "argon2id" } } };
  const builds = () => fake.callsOf("crypto_build_key_backup").map((c) => c.args.password);

  it("builds the backup only after the key step for the user has ended, then uploads it", async () => {
    fake.respond("crypto_build_key_backup", BACKUP);
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    const backup = backupAfterKeyStep(userId, "parola-1", { kind: "ensure", pwChangedAt: null });
    expect(await run_key_bootstrap(userId, false, undefined, noWaitDeps)).toEqual({ kind: "done" });
    await backup;
    // Built from the key the step made: an earlier build fails and is never tried again.
    const order = commands();
    expect(order.indexOf("crypto_build_key_backup")).toBeGreaterThan(order.indexOf("crypto_provision_master_key"));
    expect(builds()).toEqual(["parola-1"]);
    expect(await cloudOps()).toEqual(["me.keyBackup.status", "me.keyBackup.status", "me.keyBackup.put"]);
  });

  it("runs at once when the key step has already ended for the user", async () => {
    fake.respond("crypto_build_key_backup", BACKUP);
    keyStepEnded(userId);
    await backupAfterKeyStep(userId, "parola-1", { kind: "rebuild" });
    expect(builds()).toEqual(["parola-1"]);
  });

  it("a waiting request gives way to a newer one: the new password seals the backup", async () => {
    fake.respond("crypto_build_key_backup", BACKUP);
    const first = backupAfterKeyStep(userId, "gecici-parola", { kind: "ensure", pwChangedAt: null });
    const second = backupAfterKeyStep(userId, "yeni-parola", { kind: "rebuild" });
    keyStepEnded(userId);
    await Promise.all([first, second]);
    expect(builds()).toEqual(["yeni-parola"]);
    expect(await cloudOps()).toEqual(["me.keyBackup.put"]);
  });

  it("is dropped when a key step for someone else begins first", async () => {
    fake.respond("crypto_build_key_backup", BACKUP);
    const backup = backupAfterKeyStep(userId, "parola-1", { kind: "rebuild" });
    keyStepBegan(null);
    await backup;
    keyStepEnded(userId);
    expect(builds()).toEqual([]);
  });
});

describe("the backup kept on this device", () => {
  const KEPT = { blob: "S0VQVA==", kdfParams: { algo: "argon2id" } };
  /** The waits the backup asked for, in order (the requests' own time limits run as they are);
   *  `next()` ends the first still waiting. */
  let timers: { fn: () => void; ms: number }[];
  const waits: number[] = [];
  const next = () => timers.shift()!.fn();
  const putStatuses = async () =>
    ((await control("GET", "/__control/requests")).items as { op: string; status: number; body: unknown }[])
      .filter((r) => r.op === "me.keyBackup.put")
      .map((r) => r.status);
  const forgotten = () => fake.callsOf("crypto_forget_pending_key_backup").map((c) => c.args);
  const signedIn = (id: string, passwordChangedAt: string | null = null) =>
    useCloudAuth.setState({ user: { id, passwordChangedAt } as CloudUser });
  /** The next doctor on this device, signed in with the stand-in. */
  let other: Awaited<ReturnType<typeof logIn>>;

  beforeEach(async () => {
    const next = { email: "ikinci@nuvak.test", password: "ikinci-parola-2026" };
    await control("POST", "/__control/users", { ...next, firstName: "Ece", lastName: "Tan" });
    other = await logIn(next);
    timers = [];
    waits.length = 0;
    setClientEnv({
      setTimeout: (fn, ms) => {
        if (ms === REQUEST_TIMEOUT_MS) return globalThis.setTimeout(fn, ms);
        const t = { fn, ms };
        timers.push(t);
        waits.push(ms);
        return t;
      },
      clearTimeout: (h) => {
        globalThis.clearTimeout(h as ReturnType<typeof setTimeout>);
        timers = timers.filter((t) => t !== h);
      },
    });
    fake.respond("crypto_build_key_backup", { value: KEPT });
    fake.respond("crypto_pending_key_backup", { value: KEPT });
    fake.respond("crypto_forget_pending_key_backup", { value: null });
    keyStepEnded(userId);
    signedIn(userId);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("an upload the cloud refused is tried again while the program runs, each wait longer, until the cloud holds it", async () => {
    await control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 2, status: 503 });
    await backupAfterKeyStep(userId, "yeni-parola", { kind: "rebuild" });
    expect(await putStatuses()).toEqual([503]);
    expect(forgotten()).toEqual([]);
    next();
    await vi.waitFor(async () => expect(await putStatuses()).toEqual([503, 503]));
    await vi.waitFor(() => expect(timers).toHaveLength(1));
    next();
    await vi.waitFor(() => expect(forgotten()).toEqual([{ userId, blob: KEPT.blob }]));
    expect(await putStatuses()).toEqual([503, 503, 204]);
    expect(waits).toEqual([BACKUP_RETRY_FIRST_MS, 2 * BACKUP_RETRY_FIRST_MS]);
    expect(timers).toEqual([]);
  });

  it("a refusal waits once however often it comes, and a try is made only for the doctor signed in", async () => {
    await control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 2, status: 503 });
    await backupAfterKeyStep(userId, "yeni-parola", { kind: "rebuild" });
    await uploadKeptBackup(sessionOf(userId)!);
    expect(await putStatuses()).toEqual([503, 503]);
    expect(timers).toHaveLength(1);
    setTokens(other.tokens, other.user.id);
    next();
    await vi.waitFor(() => expect(fake.callsOf("crypto_pending_key_backup")).toHaveLength(1));
    expect(await putStatuses()).toEqual([503, 503]);
    expect(timers).toEqual([]);
  });

  // The doctor changes while the work waits for the kept backup on the native side.
  it.each([
    [
      "a new try of a refused upload",
      async () => {
        await control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 1, status: 503 });
        await backupAfterKeyStep(userId, "yeni-parola", { kind: "rebuild" });
        const held = fake.defer("crypto_pending_key_backup");
        next();
        // Queued behind the try in the leaving doctor's line of work: it ends once the try has.
        return { held, ended: () => provision_and_backup(userId, "sonraki") };
      },
      "QkVOSU0=",
    ],
    [
      "the upload of the backup kept at an earlier start",
      async () => {
        const held = fake.defer("crypto_pending_key_backup");
        const job = backupAfterKeyStep(userId, null, { kind: "kept" });
        return { held, ended: () => job };
      },
      null,
    ],
  ])("%s goes on in nobody's session: the next doctor's backup stays theirs", async (_name, start, theirs) => {
    if (theirs !== null) await putBackup(other.tokens.accessToken, theirs);
    const { held, ended } = await start();
    const before = (await putStatuses()).length;
    await vi.waitFor(() => expect(fake.callsOf("crypto_pending_key_backup").length).toBeGreaterThan(0));
    setTokens(other.tokens, other.user.id);
    signedIn(other.user.id);
    held.resolve(KEPT);
    await ended();
    expect((await putStatuses()).length).toBe(before);
    const inCloud = await fetch(standin.url + "/me/key-backup", {
      headers: { Accept: "application/vnd.nuvak.v1+json", Authorization: "Bearer " + other.tokens.accessToken },
    });
    expect(inCloud.ok ? ((await inCloud.json()) as { blob: string }).blob : null).toBe(theirs);
    // The leaving doctor's copy stays kept for their next turn.
    expect(forgotten()).toEqual([]);
    expect(timers).toEqual([]);
  });

  it("a change of doctor ends the leaving doctor's new tries", async () => {
    await control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 1, status: 503 });
    await backupAfterKeyStep(userId, "yeni-parola", { kind: "rebuild" });
    expect(timers).toHaveLength(1);
    forgetDoctorsBackupWork();
    expect(timers).toEqual([]);
  });

  it("a request the cloud rejects is not tried again", async () => {
    await control("POST", "/__control/fault", { op: "me.keyBackup.put", times: 1, status: 400 });
    await backupAfterKeyStep(userId, "yeni-parola", { kind: "rebuild" });
    expect(await putStatuses()).toEqual([400]);
    expect(timers).toEqual([]);
  });

  const past = () => new Date(Date.now() - 3_600_000).toISOString();
  const future = () => new Date(Date.now() + 3_600_000).toISOString();
  it.each([
    ["the cloud holds none: it goes up, then is forgotten", false, () => null, [204]],
    ["the cloud's is older than the last password change: replaced by the kept one", true, future, [204]],
    [
      "the cloud's was made after the last password change: neither replaced nor taken for the kept one",
      true,
      past,
      [],
    ],
    ["the password never changed: the cloud's is sealed under the same one, and stays", true, () => null, []],
  ])("%s", async (_name, cloudHasOne, changedAt, puts) => {
    if (cloudHasOne) await putBackup();
    signedIn(userId, changedAt());
    await uploadKeptBackup(sessionOf(userId)!);
    expect(await putStatuses()).toEqual(puts);
    expect(forgotten()).toEqual(puts.length > 0 ? [{ userId, blob: KEPT.blob }] : []);
  });

  it("nothing kept: the cloud is not asked", async () => {
    fake.respond("crypto_pending_key_backup", { value: null });
    await uploadKeptBackup(sessionOf(userId)!);
    expect(await cloudOps()).toEqual([]);
  });
});
