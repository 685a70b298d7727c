// The session store over the fake native side and the stand-in cloud service.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { control as control_api, SEED_USER as SEED, startStandin, type Standin } from "./testStandin";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { getTokens, reset_client_for_tests, setBaseUrl, setTokens, type StoredAuthTokens } from "./client";
import {
  reset_session_for_tests,
  set_session_timers,
  TEXT_KEYCHAIN_NOT_ANSWERING,
  TEXT_UNREADABLE_SESSION,
  useCloudAuth,
} from "./session";

let standin: Standin;
const PROFILE = { id: "u1", email: "hekim@nuvak.test", firstName: "Ayşe", lastName: "Yılmaz" };

const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);

async function serverTokens(): Promise<StoredAuthTokens> {
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify(SEED),
  });
  return (await res.json()).tokens;
}

let fake: FakeControl;
let intervals: (() => void)[];

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});
beforeEach(async () => {
  reset_client_for_tests();
  reset_session_for_tests();
  await control("POST", "/__control/reset", {});
  intervals = [];
  set_session_timers({
    setTimeout: (fn) => (queueMicrotask(fn), 0),
    setInterval: (fn) => (intervals.push(fn), intervals.length),
    clearInterval: () => void (intervals = []),
  });
  fake = installFakeBridge();
  for (const cmd of ["cloud_save_tokens", "cloud_remember_last_user", "cloud_save_profile", "cloud_add_known_email",
    "cloud_clear_tokens", "cloud_clear_last_user", "cloud_clear_profile", "usage_pending", "crypto_provision_master_key"]) {
    fake.respond(cmd, { value: cmd === "usage_pending" ? [] : null });
  }
});

type Setup = { lastUser: string | null; loads: ({ value: unknown } | { error: unknown })[]; profile: object | null; fault?: object };

function native(s: Setup) {
  fake.respond("cloud_get_last_user", { value: s.lastUser });
  let i = 0;
  fake.handle("cloud_load_tokens", () => {
    const o = s.loads[Math.min(i++, s.loads.length - 1)];
    if ("error" in o) throw o.error;
    return o.value;
  });
  fake.respond("cloud_load_profile", { value: s.profile });
}

const io = { error: { kind: "io", message: "oturum dosyası G/Ç hatası: EIO" } };

describe("init", () => {
  it("outcome table", async () => {
    const live = await serverTokens();
    const expired = { ...live, refreshExpiresAt: "2020-01-01T00:00:00.000Z" };
    type Case = { name: string; setup: Setup; want: Record<string, unknown>; tokensHeld: boolean; check?: () => void };
    const cases: Case[] = [
      { name: "no last user", setup: { lastUser: null, loads: [], profile: null },
        want: { user: null, offline: false, error: null }, tokensHeld: false },
      { name: "io twice, cached profile", setup: { lastUser: "u1", loads: [io, io], profile: PROFILE },
        want: { user: PROFILE, offline: true, error: null }, tokensHeld: false, check: () => expect(intervals).toHaveLength(1) },
      { name: "keyring unavailable, no profile",
        setup: { lastUser: "u1", loads: [{ error: { kind: "keyringUnavailable", message: "kilitli" } }], profile: null },
        want: { user: null, offline: false, error: TEXT_KEYCHAIN_NOT_ANSWERING }, tokensHeld: false },
      { name: "unreadable", setup: { lastUser: "u1", loads: [{ error: { kind: "unreadable", message: "bozuk" } }], profile: PROFILE },
        want: { user: null, error: TEXT_UNREADABLE_SESSION }, tokensHeld: false,
        check: () => expect(fake.callsOf("cloud_clear_tokens")).toHaveLength(0) },
      { name: "refresh expiry in the past", setup: { lastUser: "u1", loads: [{ value: expired }], profile: PROFILE },
        want: { user: null, error: null }, tokensHeld: false,
        check: () => expect(["cloud_clear_tokens", "cloud_clear_profile", "cloud_clear_last_user"].map((c) => fake.callsOf(c).length)).toEqual([1, 1, 1]) },
      { name: "network down, profile cached", setup: { lastUser: "u1", loads: [{ value: live }], profile: PROFILE, fault: { op: "me.get", drop: true } },
        want: { user: PROFILE, offline: true }, tokensHeld: true },
      { name: "network down, no profile", setup: { lastUser: "u1", loads: [{ value: live }], profile: null, fault: { op: "me.get", drop: true } },
        want: { user: null, offline: false, error: "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin veya Nuvak sunucusu erişilemez olabilir." },
        tokensHeld: false },
      { name: "session refused", setup: { lastUser: "u1", loads: [{ value: { ...live, accessToken: "at_eski" } }], profile: PROFILE,
        fault: { op: "auth.refresh", status: 401, body: { code: "TOKEN_EXPIRED", message: "doldu" } } },
        want: { user: null, error: "Oturumunuz sona erdi, tekrar giriş yapın." }, tokensHeld: false },
      { name: "valid session", setup: { lastUser: "u1", loads: [{ value: live }], profile: PROFILE },
        want: { offline: false, error: null, hiddenBuiltinIds: ["yogun-bakim-vizit"] }, tokensHeld: true,
        check: () => expect(useCloudAuth.getState().user?.email).toBe(SEED.email) },
    ];
    for (const c of cases) {
      reset_client_for_tests();
      reset_session_for_tests();
      intervals = [];
      fake = installFakeBridge();
      for (const cmd of ["cloud_clear_tokens", "cloud_clear_last_user", "cloud_clear_profile", "usage_pending"]) {
        fake.respond(cmd, { value: cmd === "usage_pending" ? [] : null });
      }
      native(c.setup);
      if (c.setup.fault) await control("POST", "/__control/fault", c.setup.fault);
      await useCloudAuth.getState().init(standin.url);
      const s = useCloudAuth.getState();
      expect(s.isInitializing, c.name).toBe(false);
      expect(s, c.name).toMatchObject(c.want);
      expect(getTokens() !== null, c.name).toBe(c.tokensHeld);
      c.check?.();
      await control("DELETE", "/__control/fault");
    }
  });

  it("three io outcomes in a row raise the banner; a good load clears it", async () => {
    native({ lastUser: "u1", loads: [io], profile: PROFILE });
    await useCloudAuth.getState().init(standin.url);
    await useCloudAuth.getState().retryOnline();
    expect(useCloudAuth.getState().sessionFileUnreadable).toBe(false);
    await useCloudAuth.getState().retryOnline();
    expect(useCloudAuth.getState()).toMatchObject({ offline: true, sessionFileUnreadable: true });
    native({ lastUser: "u1", loads: [{ value: await serverTokens() }], profile: PROFILE });
    await useCloudAuth.getState().retryOnline();
    expect(useCloudAuth.getState()).toMatchObject({ offline: false, sessionFileUnreadable: false });
    expect(intervals).toHaveLength(0);
  });

  it("does nothing while a user is signed in", async () => {
    setBaseUrl(standin.url);
    expect(await useCloudAuth.getState().login(SEED)).toBe(true);
    fake.respond("cloud_get_last_user", { value: "başka-kullanıcı" });
    await useCloudAuth.getState().init(standin.url);
    expect(fake.callsOf("cloud_get_last_user")).toHaveLength(0);
    expect(useCloudAuth.getState()).toMatchObject({ isInitializing: false, user: { email: SEED.email } });
  });
});

describe("sign-in and sign-out", () => {
  beforeEach(() => setBaseUrl(standin.url));

  it("login with remember stores tokens, profile and address; without it stores nothing", async () => {
    expect(await useCloudAuth.getState().login(SEED)).toBe(true);
    expect(fake.callsOf("cloud_save_tokens")).toHaveLength(1);
    expect(fake.callsOf("cloud_save_profile")[0].args.profile).toEqual({ ...PROFILE, id: useCloudAuth.getState().user!.id });
    expect(fake.callsOf("cloud_add_known_email")[0].args).toEqual({ email: SEED.email });
    await useCloudAuth.getState().logout();
    fake = installFakeBridge();
    fake.respond("cloud_add_known_email", { value: null });
    fake.respond("usage_pending", { value: [] });
    expect(await useCloudAuth.getState().login(SEED, false)).toBe(true);
    expect(fake.calls.map((c) => c.cmd).filter((c) => c.startsWith("cloud_save") || c === "cloud_remember_last_user")).toEqual([]);
  });

  it("wrong password", async () => {
    expect(await useCloudAuth.getState().login({ ...SEED, password: "yanlış" })).toBe(false);
    expect(useCloudAuth.getState().error).toBe("Email veya parola hatalı.");
  });

  it("a token store failure ends the sign-in cleanly with the store's message", async () => {
    fake.respond("cloud_save_tokens", { error: { kind: "io", message: "oturum dosyası G/Ç hatası: disk dolu" } });
    expect(await useCloudAuth.getState().login(SEED)).toBe(false);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, isPending: false, error: "oturum dosyası G/Ç hatası: disk dolu" });
    expect(getTokens()).toBeNull();
  });

  it("retryOnline: 401 goes to sign-in, 415 stays offline", async () => {
    for (const [fault, offline] of [
      [{ op: "me.get", status: 401, body: { code: "TOKEN_EXPIRED", message: "x" } }, false],
      [{ op: "me.get", status: 415, body: { code: "UNSUPPORTED_MEDIA_TYPE", message: "x" } }, true],
    ] as const) {
      reset_session_for_tests();
      setTokens(null);
      native({ lastUser: "u1", loads: [io, io], profile: PROFILE });
      await useCloudAuth.getState().init(standin.url);
      native({ lastUser: "u1", loads: [{ value: await serverTokens() }], profile: PROFILE });
      await control("POST", "/__control/fault", { ...fault, times: 2 });
      await control("POST", "/__control/fault", { op: "auth.refresh", status: 401, body: { code: "TOKEN_EXPIRED", message: "x" } });
      await useCloudAuth.getState().retryOnline();
      expect(useCloudAuth.getState().offline).toBe(offline);
      if (!offline) expect(useCloudAuth.getState().error).toBe("Oturumunuz sona erdi, tekrar giriş yapın.");
      await control("DELETE", "/__control/fault");
    }
  });

  it("logout while offline clears the three files in order and stops the timer", async () => {
    native({ lastUser: "u1", loads: [io, io], profile: PROFILE });
    await useCloudAuth.getState().init(standin.url);
    expect(intervals).toHaveLength(1);
    await useCloudAuth.getState().logout();
    const order = fake.calls.map((c) => c.cmd).filter((c) => c.startsWith("cloud_clear"));
    expect(order).toEqual(["cloud_clear_tokens", "cloud_clear_last_user", "cloud_clear_profile"]);
    expect(intervals).toHaveLength(0);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, offline: false });
  });
});
