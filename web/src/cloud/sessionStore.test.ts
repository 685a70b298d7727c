// The session store over the fake native side and the stand-in cloud service.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { control as control_api, SEED_USER as SEED, startStandin, type Standin } from "../../test/cloudStandin";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { resetAllStores } from "../../test/storeReset";
import { getTokens, setBaseUrl, setTokens, type StoredAuthTokens } from "./client";
import {
  setSessionTimers,
  TEXT_KEYCHAIN_NOT_ANSWERING,
  TEXT_KEYCHAIN_SIGN_IN,
  TEXT_PROFILE_ANSWER_INCOMPLETE,
  TEXT_SIGN_IN_ANSWER_INCOMPLETE,
  TEXT_UNREADABLE_SESSION,
  useCloudAuth,
} from "./sessionStore";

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
  await control("POST", "/__control/reset", {});
  intervals = [];
  setSessionTimers({
    setTimeout: (fn) => (queueMicrotask(fn), 0),
    setInterval: (fn) => (intervals.push(fn), intervals.length),
    clearInterval: () => void (intervals = []),
  });
  fake = installFakeBridge();
  for (const cmd of [
    "cloud_save_tokens",
    "cloud_remember_last_user",
    "cloud_save_profile",
    "cloud_add_known_email",
    "cloud_clear_tokens",
    "cloud_clear_last_user",
    "cloud_clear_profile",
    "usage_pending",
    "crypto_provision_master_key",
  ]) {
    fake.respond(cmd, { value: cmd === "usage_pending" ? [] : null });
  }
});

type Setup = {
  lastUser: string | null;
  loads: ({ value: unknown } | { error: unknown })[];
  profile: object | null;
  fault?: object;
};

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
      {
        name: "no last user",
        setup: { lastUser: null, loads: [], profile: null },
        want: { user: null, offline: false, error: null },
        tokensHeld: false,
      },
      {
        name: "io twice, cached profile",
        setup: { lastUser: "u1", loads: [io, io], profile: PROFILE },
        want: { user: PROFILE, offline: true, error: null },
        tokensHeld: false,
        check: () => expect(intervals).toHaveLength(1),
      },
      {
        name: "keyring unavailable, no profile",
        setup: {
          lastUser: "u1",
          loads: [{ error: { kind: "keyringUnavailable", message: "kilitli" } }],
          profile: null,
        },
        want: { user: null, offline: false, error: TEXT_KEYCHAIN_NOT_ANSWERING },
        tokensHeld: false,
      },
      {
        name: "unreadable",
        setup: { lastUser: "u1", loads: [{ error: { kind: "unreadable", message: "bozuk" } }], profile: PROFILE },
        want: { user: null, error: TEXT_UNREADABLE_SESSION },
        tokensHeld: false,
        check: () => expect(fake.callsOf("cloud_clear_tokens")).toHaveLength(0),
      },
      {
        name: "refresh expiry in the past",
        setup: { lastUser: "u1", loads: [{ value: expired }], profile: PROFILE },
        want: { user: null, error: null },
        tokensHeld: false,
        check: () =>
          expect(
            ["cloud_clear_tokens", "cloud_clear_profile", "cloud_clear_last_user"].map((c) => fake.callsOf(c).length),
          ).toEqual([1, 1, 1]),
      },
      {
        name: "network down, profile cached",
        setup: { lastUser: "u1", loads: [{ value: live }], profile: PROFILE, fault: { op: "me.get", drop: true } },
        want: { user: PROFILE, offline: true },
        tokensHeld: true,
      },
      {
        name: "network down, no profile",
        setup: { lastUser: "u1", loads: [{ value: live }], profile: null, fault: { op: "me.get", drop: true } },
        want: {
          user: null,
          offline: false,
          error: "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin veya Nuvak sunucusu erişilemez olabilir.",
        },
        tokensHeld: false,
      },
      {
        name: "session refused",
        setup: {
          lastUser: "u1",
          loads: [{ value: { ...live, accessToken: "at_eski" } }],
          profile: PROFILE,
          fault: { op: "auth.refresh", status: 401, body: { code: "TOKEN_EXPIRED", message: "doldu" } },
        },
        want: { user: null, error: "Oturumunuz sona erdi, tekrar giriş yapın." },
        tokensHeld: false,
      },
      {
        name: "valid session",
        setup: { lastUser: "u1", loads: [{ value: live }], profile: PROFILE },
        want: { offline: false, error: null, hiddenBuiltinIds: ["yogun-bakim-vizit"] },
        tokensHeld: true,
        check: () => expect(useCloudAuth.getState().user?.email).toBe(SEED.email),
      },
    ];
    for (const c of cases) {
      await resetAllStores();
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
    expect(fake.callsOf("cloud_save_profile")[0].args.profile).toEqual({
      ...PROFILE,
      id: useCloudAuth.getState().user!.id,
    });
    expect(fake.callsOf("cloud_add_known_email")[0].args).toEqual({ email: SEED.email });
    await useCloudAuth.getState().logout();
    fake = installFakeBridge();
    fake.respond("cloud_add_known_email", { value: null });
    fake.respond("usage_pending", { value: [] });
    expect(await useCloudAuth.getState().login(SEED, false)).toBe(true);
    expect(
      fake.calls.map((c) => c.cmd).filter((c) => c.startsWith("cloud_save") || c === "cloud_remember_last_user"),
    ).toEqual([]);
  });

  it("tells its observers of each sign-in, registration and sign-out in turn; a failed sign-in tells nobody", async () => {
    const heard: string[][] = [[], []];
    const { observe } = useCloudAuth.getState();
    observe(() => {
      throw new Error("bozuk gözlemci");
    });
    const stops = heard.map((lines) =>
      observe((e) =>
        lines.push(e.kind === "signedOut" ? `${e.kind} ${e.userId}` : `${e.kind} ${e.user.email} ${e.password}`),
      ),
    );
    expect(await useCloudAuth.getState().login({ ...SEED, password: "yanlış" })).toBe(false);
    expect(await useCloudAuth.getState().login(SEED)).toBe(true);
    const seedId = useCloudAuth.getState().user!.id;
    await useCloudAuth.getState().logout();
    const data = {
      firstName: "Deniz",
      lastName: "Kaya",
      email: "yeni@nuvak.test",
      phoneNumber: "+905551112233",
      password: "yeni-parola-1",
      kvkkAccepted: true as const,
    };
    expect(await useCloudAuth.getState().register(data)).toBe(true);
    const newId = useCloudAuth.getState().user!.id;
    stops[1]();
    await useCloudAuth.getState().logout();
    expect(heard[0]).toEqual([
      `signedIn ${SEED.email} ${SEED.password}`,
      `signedOut ${seedId}`,
      "registered yeni@nuvak.test yeni-parola-1",
      `signedOut ${newId}`,
    ]);
    expect(heard[1]).toEqual(heard[0].slice(0, 3));
  });

  it("wrong password", async () => {
    expect(await useCloudAuth.getState().login({ ...SEED, password: "yanlış" })).toBe(false);
    expect(useCloudAuth.getState().error).toBe("Email veya parola hatalı.");
  });

  it("a token store failure ends the sign-in cleanly with the store's message", async () => {
    fake.respond("cloud_save_tokens", { error: { kind: "io", message: "oturum dosyası G/Ç hatası: disk dolu" } });
    expect(await useCloudAuth.getState().login(SEED)).toBe(false);
    expect(useCloudAuth.getState()).toMatchObject({
      user: null,
      isPending: false,
      error: "oturum dosyası G/Ç hatası: disk dolu",
    });
    expect(getTokens()).toBeNull();
  });

  it("an unreachable keychain while keeping the session shows the Turkish keychain text, not its English detail", async () => {
    const detail =
      "anahtar deposuna erişilemiyor: Couldn't access platform secure storage: No such secret collection (user=None)";
    fake.respond("cloud_save_tokens", { error: { kind: "keyringUnavailable", message: detail } });
    expect(await useCloudAuth.getState().login(SEED)).toBe(false);
    expect(useCloudAuth.getState()).toMatchObject({ user: null, isPending: false, error: TEXT_KEYCHAIN_SIGN_IN });
    expect(TEXT_KEYCHAIN_SIGN_IN).toBe(
      "Sistem anahtar deposuna erişilemiyor. Oturumunuz bu cihazda saklanamadı; anahtar deposunu açıp tekrar deneyin.",
    );
    expect(getTokens()).toBeNull();
  });

  it("retryOnline: 401 goes to sign-in, 415 stays offline", async () => {
    for (const [fault, offline] of [
      [{ op: "me.get", status: 401, body: { code: "TOKEN_EXPIRED", message: "x" } }, false],
      [{ op: "me.get", status: 415, body: { code: "UNSUPPORTED_MEDIA_TYPE", message: "x" } }, true],
    ] as const) {
      useCloudAuth.getState().reset();
      setTokens(null);
      native({ lastUser: "u1", loads: [io, io], profile: PROFILE });
      await useCloudAuth.getState().init(standin.url);
      native({ lastUser: "u1", loads: [{ value: await serverTokens() }], profile: PROFILE });
      await control("POST", "/__control/fault", { ...fault, times: 2 });
      await control("POST", "/__control/fault", {
        op: "auth.refresh",
        status: 401,
        body: { code: "TOKEN_EXPIRED", message: "x" },
      });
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

/** Waits until the fake shell has received `n` calls of `cmd`. */
const reached = (cmd: string, n: number) => vi.waitFor(() => expect(fake.callsOf(cmd)).toHaveLength(n));

/** A second user of the stand-in and a live session of theirs. */
async function otherUser(): Promise<{ id: string; tokens: StoredAuthTokens }> {
  const { user } = await control("POST", "/__control/users", { email: "diger@nuvak.test", password: "diger-parola" });
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify({ email: "diger@nuvak.test", password: "diger-parola" }),
  });
  return { id: user.id, tokens: (await res.json()).tokens };
}

/** The tokens the last remembered sign-in gave to the native store. */
const savedTokens = () => fake.callsOf("cloud_save_tokens").at(-1)?.args.tokens as StoredAuthTokens | undefined;

describe("races: each operation reads the state afresh when it finishes", () => {
  it.each([
    ["cloud_get_last_user", "logout"],
    ["cloud_load_tokens", "logout"],
    ["cloud_get_last_user", "login"],
    ["cloud_load_tokens", "login"],
  ] as const)("an offline retry held at %s gives way to a %s meanwhile", async (held, action) => {
    setBaseUrl(standin.url);
    native({ lastUser: "u1", loads: [io, io], profile: PROFILE });
    await useCloudAuth.getState().init(standin.url);
    expect(useCloudAuth.getState().offline).toBe(true);
    native({ lastUser: "u1", loads: [{ value: await serverTokens() }], profile: PROFILE });
    const gate = fake.defer(held);
    const before = fake.callsOf(held).length;
    const retry = useCloudAuth.getState().retryOnline();
    await reached(held, before + 1);

    if (action === "logout") await useCloudAuth.getState().logout();
    else expect(await useCloudAuth.getState().login(SEED)).toBe(true);
    const saves = fake.callsOf("cloud_save_tokens").length;
    gate.resolve(held === "cloud_get_last_user" ? "u1" : await serverTokens());
    await retry;

    const s = useCloudAuth.getState();
    expect(s.offline).toBe(false);
    expect(intervals).toHaveLength(0);
    expect(fake.callsOf("cloud_save_tokens")).toHaveLength(saves);
    if (action === "logout") {
      expect(s.user).toBeNull();
      expect(getTokens()).toBeNull();
    } else {
      expect(s.user?.email).toBe(SEED.email);
      expect(getTokens()).toEqual(savedTokens());
    }
  });

  it("a restore asked for while a sign-in is pending does nothing", async () => {
    setBaseUrl(standin.url);
    const other = await otherUser();
    native({ lastUser: other.id, loads: [{ value: other.tokens }], profile: null });
    const gate = fake.defer("cloud_save_tokens");
    const login = useCloudAuth.getState().login(SEED);
    await reached("cloud_save_tokens", 1);
    await useCloudAuth.getState().init(standin.url);
    expect(fake.callsOf("cloud_get_last_user")).toHaveLength(0);
    gate.resolve(null);
    expect(await login).toBe(true);
    expect(useCloudAuth.getState().user?.email).toBe(SEED.email);
    expect(getTokens()).toEqual(savedTokens());
  });

  it("a restore that was running when a sign-in finished stops without switching the account", async () => {
    const other = await otherUser();
    native({ lastUser: other.id, loads: [{ value: other.tokens }], profile: null });
    const gate = fake.defer("cloud_get_last_user");
    const init = useCloudAuth.getState().init(standin.url);
    await reached("cloud_get_last_user", 1);
    expect(await useCloudAuth.getState().login(SEED)).toBe(true);
    gate.resolve(other.id);
    await init;
    expect(fake.callsOf("cloud_load_tokens")).toHaveLength(0);
    expect(useCloudAuth.getState()).toMatchObject({ user: { email: SEED.email }, isInitializing: false });
    expect(getTokens()).toEqual(savedTokens());
  });

  it("sign-out stops the retry timer and drops the client's tokens", async () => {
    native({ lastUser: "u1", loads: [{ value: await serverTokens() }], profile: PROFILE, fault: undefined });
    await control("POST", "/__control/fault", {
      op: "me.get",
      status: 503,
      body: { code: "UNAVAILABLE", message: "bakım" },
    });
    await useCloudAuth.getState().init(standin.url);
    expect(useCloudAuth.getState().offline).toBe(true);
    expect(getTokens()).not.toBeNull();
    await useCloudAuth.getState().logout();
    expect(intervals).toHaveLength(0);
    expect(getTokens()).toBeNull();
    expect(useCloudAuth.getState()).toMatchObject({ user: null, offline: false, retryTimer: null });
  });
});

describe("server answers are checked", () => {
  it.each([
    ["no user", {}],
    ["a user without id", { user: { email: "hekim@nuvak.test" } }],
    ["a user that is null", { user: null }],
    ["an id that is not a text", { user: { id: 7, email: "hekim@nuvak.test" } }],
  ])(
    "GET /me with %s is a failed connection: offline on the cached profile, else the sign-in screen",
    async (_n, body) => {
      const live = await serverTokens();
      for (const [profile, want] of [
        [PROFILE, { user: PROFILE, offline: true, error: null }],
        [null, { user: null, offline: false, error: TEXT_PROFILE_ANSWER_INCOMPLETE }],
      ] as const) {
        await resetAllStores();
        native({ lastUser: "u1", loads: [{ value: live }], profile });
        await control("POST", "/__control/fault", { op: "me.get", status: 200, body });
        await useCloudAuth.getState().init(standin.url);
        expect(useCloudAuth.getState()).toMatchObject(want);
        await control("DELETE", "/__control/fault");
      }
    },
  );

  it.each([
    ["no tokens", { user: { id: "u9", email: "hekim@nuvak.test" } }],
    [
      "three of four token texts",
      {
        user: { id: "u9", email: "hekim@nuvak.test" },
        tokens: { accessToken: "a", refreshToken: "r", accessExpiresAt: "x" },
      },
    ],
    [
      "a token that is not a text",
      {
        user: { id: "u9", email: "hekim@nuvak.test" },
        tokens: { accessToken: "a", refreshToken: 1, accessExpiresAt: "x", refreshExpiresAt: "y" },
      },
    ],
    ["no user", { tokens: { accessToken: "a", refreshToken: "r", accessExpiresAt: "x", refreshExpiresAt: "y" } }],
  ])("a sign-in answer with %s is refused, remembered or not", async (_n, body) => {
    setBaseUrl(standin.url);
    for (const remember of [true, false]) {
      await control("POST", "/__control/fault", { op: "auth.login", status: 200, body });
      expect(await useCloudAuth.getState().login(SEED, remember)).toBe(false);
      expect(useCloudAuth.getState()).toMatchObject({
        user: null,
        isPending: false,
        error: TEXT_SIGN_IN_ANSWER_INCOMPLETE,
      });
      expect(getTokens()).toBeNull();
      expect(fake.callsOf("cloud_save_tokens")).toHaveLength(0);
    }
  });
});
