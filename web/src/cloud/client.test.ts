// The cloud client against the stand-in cloud service over real HTTP on 127.0.0.1.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ROUTES } from "../../../testing/cloud/server.mjs";
import { control as control_api, SEED_USER as SEED, startStandin, type Standin } from "../../test/cloudStandin";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import {
  cloud_request,
  flush_usage_queue,
  getBaseUrl,
  getTokens,
  refresh_tokens,
  isCurrentSession,
  resolveApiAddress,
  SessionEndedError,
  sessionOf,
  setClientEnv,
  setSignedInUser,
  setBaseUrl,
  setPersistHook,
  setTokens,
  type StoredAuthTokens,
} from "./client";
import { CloudHttpError, cloud_error_message, error_class, is_session_rejection } from "./errors";
import { USER_OPS } from "./ops";
import { useStorageUser } from "../lib/storageUserStore";

let standin: Standin;

const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);
const requests = async (op?: string) =>
  (await control("GET", "/__control/requests" + (op ? `?op=${op}` : ""))).items as any[];

/** The seeded user signed in, as "u1". */
async function signIn(): Promise<StoredAuthTokens> {
  const r = await cloud_request<{ tokens: StoredAuthTokens }>("auth.login", SEED);
  setTokens(r.tokens, "u1");
  // Set on the native side too, as the frame's sign-in does.
  useStorageUser.getState().set("u1");
  return r.tokens;
}

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});
let fake: FakeControl;
beforeEach(async () => {
  await control("POST", "/__control/reset", {});
  useStorageUser.setState({ userId: null, generation: 0 });
  setBaseUrl(standin.url + "//");
  fake = installFakeBridge();
});

describe("operation table", () => {
  it("matches the stand-in's own route table row for row", () => {
    const served = Object.fromEntries(
      ROUTES.map((r) => [r.op, { method: r.method, path: r.path, auth: r.auth === true }]),
    );
    expect(Object.keys(USER_OPS)).toHaveLength(35);
    expect(USER_OPS).toEqual(served);
  });
});

describe("sending", () => {
  it("strips trailing slashes, sends the media type and only the headers that apply", async () => {
    expect(getBaseUrl()).toBe(standin.url);
    await cloud_request("catalog.workplaces");
    await signIn();
    await cloud_request("me.get");
    expect((await control("GET", "/__control/violations")).items).toEqual([]);
    const log = await requests();
    expect(log.map((r) => [r.op, r.hasAuth])).toEqual([
      ["catalog.workplaces", false],
      ["auth.login", false],
      ["me.get", true],
    ]);
  });

  it("builds paths and queries", async () => {
    const seen: string[] = [];
    const real = globalThis.fetch;
    vi.spyOn(globalThis, "fetch").mockImplementation((url, init) => {
      seen.push(String(url));
      return real(url, init);
    });
    await signIn();
    await cloud_request("notifications.markRead", undefined, { pathParams: { id: "a/b" } }).catch(() => {});
    await cloud_request("catalog.list", undefined, { query: { a: null, b: "", c: 0, d: false, e: "x y", f: 2 } });
    expect(seen.slice(-2)).toEqual([`${standin.url}/me/notifications/a%2Fb/read`, `${standin.url}/catalog?e=x+y&f=2`]);
  });

  it("decodes answers and errors", async () => {
    const t = await signIn();
    expect(await cloud_request("auth.logout")).toBeUndefined();
    setTokens(t);
    await control("POST", "/__control/fault", { op: "catalog.workplaces", status: 500, rawBody: "<html>hata</html>" });
    const html: any = await cloud_request("catalog.workplaces").catch((e) => e);
    expect(html).toBeInstanceOf(CloudHttpError);
    expect([html.status, html.payload, html.bodyParsed]).toEqual([
      500,
      { code: "INTERNAL", message: "HTTP 500" },
      false,
    ]);
    expect(is_session_rejection(html)).toBe(false);
    await control("POST", "/__control/fault", { op: "catalog.workplaces", status: 200, rawBody: "" });
    expect(await cloud_request("catalog.workplaces")).toBeNull();
  });

  it("refuses to send without a base address", async () => {
    setBaseUrl("");
    await expect(cloud_request("me.get")).rejects.toThrow("Cloud API URL ayarlı değil. setBaseUrl() çağrılmalı.");
  });

  it("gives up after the time-out as a network failure", async () => {
    let fire: () => void = () => {};
    setClientEnv({ setTimeout: (fn) => ((fire = fn), 1), clearTimeout: () => {} });
    await control("POST", "/__control/fault", { op: "catalog.workplaces", hang: true });
    const pending = cloud_request("catalog.workplaces").catch((e) => e);
    await vi.waitUntil(async () => (await requests("catalog.workplaces")).length === 1);
    fire();
    const err = await pending;
    expect(error_class(err)).toBe("ağ");
    expect(cloud_error_message(err)).toBe("Bağlantı zaman aşımına uğradı. Tekrar deneyin.");
  });
});

describe("refresh", () => {
  it("four requests near expiry share one refresh", async () => {
    const t = await signIn();
    setTokens({ ...t, accessExpiresAt: new Date(Date.now() + 240_000).toISOString() });
    const persisted: StoredAuthTokens[] = [];
    setPersistHook((n) => void persisted.push(n));
    await Promise.all([1, 2, 3, 4].map(() => cloud_request("me.get")));
    expect(await requests("auth.refresh")).toHaveLength(1);
    const bearers = (await requests("me.get")).map((r) => r.hasAuth);
    expect(bearers).toEqual([true, true, true, true]);
    expect(persisted).toHaveLength(1);
    expect(getTokens()?.accessToken).toBe(persisted[0].accessToken);
    expect((await control("GET", "/__control/violations")).items).toEqual([]);
  });

  it("401 paths", async () => {
    type Case = {
      name: string;
      refreshFault: object | null;
      meFaults: number;
      want: (e: any) => void;
      refreshes: number;
    };
    const cases: Case[] = [
      {
        name: "refresh refused: the first 401",
        meFaults: 1,
        refreshes: 1,
        refreshFault: { op: "auth.refresh", status: 401, body: { code: "TOKEN_EXPIRED", message: "süre doldu" } },
        want: (e) => expect([e.status, e.payload.code]).toEqual([401, "TOKEN_INVALID"]),
      },
      {
        name: "refresh unreachable: the network error",
        meFaults: 1,
        refreshes: 1,
        refreshFault: { op: "auth.refresh", drop: true },
        want: (e) => expect(error_class(e)).toBe("ağ"),
      },
      {
        name: "retry refused again: no second refresh",
        meFaults: 2,
        refreshes: 1,
        refreshFault: null,
        want: (e) => expect(e.status).toBe(401),
      },
    ];
    for (const c of cases) {
      await control("POST", "/__control/reset", {});
      await signIn();
      await control("POST", "/__control/fault", {
        op: "me.get",
        times: c.meFaults,
        status: 401,
        body: { code: "TOKEN_INVALID", message: "geçersiz" },
      });
      if (c.refreshFault) await control("POST", "/__control/fault", c.refreshFault);
      const err = await cloud_request("me.get").catch((e) => e);
      c.want(err);
      expect(await requests("auth.refresh"), c.name).toHaveLength(c.refreshes);
    }
  });

  it("a refresh answer without the four texts keeps the session", async () => {
    const t = await signIn();
    await control("POST", "/__control/fault", {
      op: "auth.refresh",
      status: 200,
      body: { tokens: { accessToken: "x" } },
    });
    await expect(refresh_tokens()).rejects.toThrow();
    expect(getTokens()).toEqual(t);
  });

  it("a refresh that settles after sign-out installs nothing", async () => {
    await signIn();
    await control("POST", "/__control/fault", {
      op: "auth.refresh",
      delayMs: 100,
      status: 200,
      body: { tokens: { accessToken: "a", refreshToken: "b", accessExpiresAt: "c", refreshExpiresAt: "d" } },
    });
    const flight = refresh_tokens().catch((e) => e);
    setTokens(null);
    await flight;
    expect(getTokens()).toBeNull();
  });

  it("without tokens a refresh is a 401", async () => {
    const e = await refresh_tokens().catch((x) => x);
    expect([e.status, e.payload.code]).toEqual([401, "TOKEN_INVALID"]);
  });
});

describe("a request of a doctor's session", () => {
  it("goes with that session's tokens, refreshed ones too, and never with the next doctor's", async () => {
    const tokens = await signIn();
    setTokens(tokens, "dr-a");
    expect(sessionOf("dr-b")).toBeNull();
    const ofA = sessionOf("dr-a")!;
    await refresh_tokens();
    expect(isCurrentSession(ofA)).toBe(true);
    await cloud_request("me.get", undefined, { session: ofA });

    // The next doctor's session: A's request is neither sent nor refreshes B's tokens.
    const fresh = await cloud_request<{ tokens: StoredAuthTokens }>("auth.login", SEED);
    setTokens({ ...fresh.tokens, accessExpiresAt: new Date(0).toISOString() }, "dr-b");
    const before = (await requests()).length;
    await expect(cloud_request("me.get", undefined, { session: ofA })).rejects.toBeInstanceOf(SessionEndedError);
    expect((await requests()).length).toBe(before);
    // A again is a new session: the earlier one stays ended.
    setTokens(tokens, "dr-a");
    expect(isCurrentSession(ofA)).toBe(false);
  });
});

describe("usage upload", () => {
  function queue(n: number) {
    const rows = Array.from({ length: n }, (_, i) => ({
      runId: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      automationId: "yerel",
      appVersion: "0.8.3",
      platform: "linux-x86_64",
      installId: "11111111-1111-4111-8111-111111111111",
      patientCount: 1,
      durationMs: 10,
      outcome: "completed",
      startedAt: "2026-01-01T00:00:00.000Z",
      finishedAt: "2026-01-01T00:00:01.000Z",
    }));
    fake.handle("usage_pending", () => rows.slice(0, 100));
    fake.handle("usage_ack", ({ runIds }) => {
      for (const id of runIds)
        rows.splice(
          rows.findIndex((r) => r.runId === id),
          1,
        );
      return null;
    });
    return rows;
  }

  it("sends batches of at most 100 and acks every sent row", async () => {
    for (const [n, want, posts] of [
      [250, 250, 3],
      [100, 100, 1],
      [1200, 1000, 10],
    ] as const) {
      await control("POST", "/__control/reset", {});
      fake = installFakeBridge();
      const t = await signIn();
      setSignedInUser(() => "u1");
      const rows = queue(n);
      expect(await flush_usage_queue("u1")).toEqual({ kind: "sent", acked: want });
      expect(await requests("me.usage.runs")).toHaveLength(posts);
      expect(rows).toHaveLength(n - want);
      setTokens(t, "u1");
    }
  });

  it("reads the rows only once the native side serves the doctor, and never for one set after another", async () => {
    await signIn();
    setSignedInUser(() => "u1");
    useStorageUser.getState().set(null);
    const rows = queue(3);
    const flush = flush_usage_queue("u1");
    await Promise.resolve();
    expect(fake.callsOf("usage_pending")).toEqual([]);
    useStorageUser.getState().set("u1");
    expect(await flush).toEqual({ kind: "sent", acked: 3 });
    expect(rows).toHaveLength(0);

    useStorageUser.getState().set(null);
    queue(2);
    const other = flush_usage_queue("u1");
    useStorageUser.getState().set("u2");
    expect(await other).toEqual({ kind: "idle" });
    expect(fake.callsOf("usage_pending")).toHaveLength(1);
  });

  it("keeps rows when the session changes between reading and sending", async () => {
    await signIn();
    setSignedInUser(() => "u1");
    fake.handle("usage_pending", async () => {
      setTokens(null);
      return queue(5).slice(0, 5);
    });
    expect(await flush_usage_queue("u1")).toEqual({
      kind: "kept",
      reason: "oturum değişti, satırlar sahibi için bekletildi",
    });
    expect(await requests("me.usage.runs")).toHaveLength(0);
  });

  it("keeps rows when the next doctor's session comes while the tokens are refreshed", async () => {
    const next = (await cloud_request<{ tokens: StoredAuthTokens }>("auth.login", SEED)).tokens;
    const t = await signIn();
    setTokens({ ...t, accessExpiresAt: new Date(0).toISOString() }, "u1");
    setSignedInUser(() => "u1");
    const rows = queue(5);
    setPersistHook(() => setTokens(next, "u2"));
    expect(await flush_usage_queue("u1")).toEqual({
      kind: "kept",
      reason: "oturum değişti, satırlar sahibi için bekletildi",
    });
    expect(await requests("me.usage.runs")).toHaveLength(0);
    expect(rows).toHaveLength(5);
  });

  it("429 schedules one retry after the given or the default delay", async () => {
    const scheduled: number[] = [];
    setClientEnv({ setTimeout: (_fn, ms) => (scheduled.push(ms), scheduled.length), clearTimeout: () => {} });
    await signIn();
    setSignedInUser(() => "u1");
    queue(3);
    await control("POST", "/__control/fault", {
      op: "me.usage.runs",
      times: 1,
      status: 429,
      body: { code: "RATE_LIMITED", message: "bekle", details: { retryAfterMs: 5000 } },
    });
    expect(await flush_usage_queue("u1")).toEqual({
      kind: "kept",
      reason: "sunucu HTTP 429 RATE_LIMITED",
      retryAfterMs: 5000,
    });
    await control("POST", "/__control/fault", {
      op: "me.usage.runs",
      times: 1,
      status: 429,
      body: { code: "RATE_LIMITED", message: "bekle" },
    });
    expect(await flush_usage_queue("u1")).toMatchObject({ kind: "kept", retryAfterMs: 60000 });
    // the second 429 came while the first timer was pending: nothing more scheduled
    expect(scheduled.filter((ms) => ms !== 30_000)).toEqual([5000]);
  });

  it("a queue that cannot be read keeps the rows", async () => {
    await signIn();
    setSignedInUser(() => "u1");
    fake.respond("usage_pending", { error: "disk hatası" });
    expect(await flush_usage_queue("u1")).toEqual({ kind: "kept", reason: "kuyruk okunamadı (bilinmeyen)" });
    expect(await flush_usage_queue(null)).toEqual({ kind: "idle" });
  });
});

describe("API address at start", () => {
  it.each([
    ["", "https://bulut.example", "https://bulut.example", true],
    ["http://localhost:3000", "https://bulut.example", "https://bulut.example", true],
    ["https://kayitli.example", "https://bulut.example", "https://kayitli.example", false],
  ])("stored %j", async (stored, production, want, written) => {
    fake.respond("cloud_get_api_url", { value: stored });
    fake.respond("cloud_set_api_url", { value: null });
    expect(await resolveApiAddress(production)).toEqual({ address: want });
    expect(fake.callsOf("cloud_set_api_url").length > 0).toBe(written);
  });

  it("reports a failed read and an unset address", async () => {
    fake.respond("cloud_get_api_url", { error: "ayar okunamadı" });
    expect(await resolveApiAddress("x")).toEqual({ error: "Cloud config okunamadı: ayar okunamadı" });
    fake.respond("cloud_get_api_url", { value: "" });
    fake.respond("cloud_set_api_url", { error: "yazılamadı" });
    expect(await resolveApiAddress("")).toEqual({
      error: "Cloud API adresi yapılandırılmamış. Nuvak ekibine bildirin.",
    });
  });
});
