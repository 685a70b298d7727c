// The cloud client of one window: the API base address, the session tokens, named operations
// with the bearer and refresh rules, and the upload of queued run-usage rows.
import { createStore } from "zustand";
import { invoke_logged, loggedCall } from "../lib/ipc";
import { whenStorageUser } from "../lib/storageUserStore";
import { ui_log } from "../lib/uiLog";
import { listen_event } from "../shell/adapter";
import { events } from "../shell/events";
import { CloudHttpError, error_class, is_session_rejection, type CloudErrorPayload } from "./errors";
import { MEDIA_TYPE, OPS, type OpId } from "./ops";
import { takeStartAnswer, type StartQuestion } from "./startQuestions";

export interface StoredAuthTokens {
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: string;
  refreshExpiresAt: string;
}

export type PersistHook = (tokens: StoredAuthTokens) => Promise<void> | void;

export interface RequestOptions {
  pathParams?: Record<string, string>;
  query?: Record<string, unknown>;
  /** The session the request belongs to: sent with that session's tokens, or not at all. */
  session?: CloudSession;
}

/** One doctor's cloud session as held when a piece of work began: the work's requests go out with
 *  that session's tokens (refreshed ones included) and never with a later doctor's. */
export interface CloudSession {
  userId: string;
  generation: number;
}

/** A request of a session that has ended since its work began: nothing was sent. */
export class SessionEndedError extends Error {
  override name = "SessionEndedError";
  constructor() {
    super("oturum değişti, istek gönderilmedi");
  }
}

/** Clock and timers, replaceable in tests. */
export interface ClientEnv {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export const REQUEST_TIMEOUT_MS = 30_000;
export const PROACTIVE_REFRESH_MS = 300_000;
export const USAGE_INTERVAL_MS = 300_000;
export const USAGE_RETRY_DEFAULT_MS = 60_000;
export const USAGE_BATCH = 100;
export const USAGE_MAX_BATCHES = 10;
export const TEXT_NO_BASE_URL = "Cloud API URL ayarlı değil. setBaseUrl() çağrılmalı.";

const defaultEnv: ClientEnv = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

interface CloudClientState {
  env: ClientEnv;
  baseUrl: string;
  tokens: StoredAuthTokens | null;
  /** The user whose session the tokens are; null when unknown or none. */
  owner: string | null;
  persistHook: PersistHook | null;
  refreshInFlight: Promise<StoredAuthTokens> | null;
  /** Bumped whenever the session is replaced or dropped, so that a refresh that settles
   *  afterwards never reinstalls the tokens of an ended session. */
  generation: number;
  /** Whoever the usage upload flushes for (the session store's user). */
  signedInUser: () => string | null;
  /** The usage flush running for each user. */
  flushes: Map<string, Promise<FlushResult>>;
  /** The 429 retry of the usage upload. */
  retryTimer: unknown;
  /** The user of the last upload tick. */
  lastUser: string | null;
  /** Forgets everything: no address, no session, no upload state. */
  reset: () => void;
}

const clientStore = createStore<CloudClientState>()((set, get) => ({
  env: defaultEnv,
  baseUrl: "",
  tokens: null,
  owner: null,
  persistHook: null,
  refreshInFlight: null,
  generation: 0,
  signedInUser: () => null,
  flushes: new Map(),
  retryTimer: null,
  lastUser: null,
  reset: () => {
    usageUserChanged();
    set({
      env: defaultEnv,
      baseUrl: "",
      tokens: null,
      owner: null,
      persistHook: null,
      refreshInFlight: null,
      generation: get().generation + 1,
      signedInUser: () => null,
      flushes: new Map(),
      retryTimer: null,
      lastUser: null,
    });
  },
}));

const client = () => clientStore.getState();
const put = (next: Partial<CloudClientState>) => clientStore.setState(next);

export function setClientEnv(next: Partial<ClientEnv>): void {
  put({ env: { ...defaultEnv, ...next } });
}
export function getClientEnv(): ClientEnv {
  return client().env;
}

export function setBaseUrl(address: string): void {
  put({ baseUrl: address.replace(/\/+$/, "") });
}
export function getBaseUrl(): string {
  return client().baseUrl;
}
/** Replaces the session: `owner` is the user it belongs to. */
export function setTokens(next: StoredAuthTokens | null, owner: string | null = null): void {
  put({ tokens: next, owner: next ? owner : null, generation: client().generation + 1 });
}
export function getTokens(): StoredAuthTokens | null {
  return client().tokens;
}
/** The session of `userId` when the client holds that user's tokens now; null otherwise. */
export function sessionOf(userId: string): CloudSession | null {
  const { tokens, owner, generation } = client();
  return tokens !== null && owner === userId ? { userId, generation } : null;
}

/** True while `session` is still the one the client holds (a refresh keeps it). */
export function isCurrentSession(session: CloudSession): boolean {
  const { tokens, owner, generation } = client();
  return tokens !== null && generation === session.generation && owner === session.userId;
}

export function setPersistHook(hook: PersistHook | null): void {
  put({ persistHook: hook });
}

function buildUrl(path: string, opts?: RequestOptions): string {
  const filled = path.replace(/:([A-Za-z_]+)/g, (_, name: string) =>
    encodeURIComponent(String(opts?.pathParams?.[name] ?? "")),
  );
  const { baseUrl } = client();
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(opts?.query ?? {})) if (v) params.append(k, String(v));
  const q = params.toString();
  return baseUrl + filled + (q ? "?" + q : "");
}

async function send(opId: OpId, body: unknown, opts?: RequestOptions): Promise<unknown> {
  // Read in the same turn as the tokens below: a request of an ended session never takes the next.
  if (opts?.session && !isCurrentSession(opts.session)) throw new SessionEndedError();
  const { baseUrl, tokens, env } = client();
  if (!baseUrl) throw new Error(TEXT_NO_BASE_URL);
  const op = OPS[opId];
  const headers: Record<string, string> = { Accept: MEDIA_TYPE };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (op.auth && tokens) headers.Authorization = `Bearer ${tokens.accessToken}`;
  // A server that accepts the connection and never answers must not block a dialog for ever.
  const controller = new AbortController();
  const timer = env.setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  let res: Response;
  let text: string;
  try {
    res = await fetch(buildUrl(op.path, opts), {
      method: op.method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: controller.signal,
    });
    if (res.status === 204) return undefined;
    text = await res.text();
  } catch (e) {
    if (controller.signal.aborted)
      throw new Error(`timeout: ${op.method} ${op.path} ${REQUEST_TIMEOUT_MS} ms içinde yanıt vermedi`);
    throw e;
  } finally {
    env.clearTimeout(timer);
  }
  let parsed: unknown = null;
  if (text) {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
    }
  }
  if (res.status < 200 || res.status > 299) {
    const ok =
      typeof parsed === "object" &&
      parsed !== null &&
      !Array.isArray(parsed) &&
      typeof (parsed as { code?: unknown }).code === "string";
    if (ok) throw new CloudHttpError(res.status, parsed as CloudErrorPayload, true);
    throw new CloudHttpError(res.status, { code: "INTERNAL", message: `HTTP ${res.status}` }, false);
  }
  return parsed;
}

function validTokens(t: unknown): t is StoredAuthTokens {
  if (typeof t !== "object" || t === null) return false;
  const o = t as Record<string, unknown>;
  return ["accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt"].every((k) => typeof o[k] === "string");
}

export function refresh_tokens(): Promise<StoredAuthTokens> {
  const { refreshInFlight, tokens, generation: started } = client();
  if (refreshInFlight) return refreshInFlight;
  if (!tokens) return Promise.reject(new CloudHttpError(401, { code: "TOKEN_INVALID", message: "Token yok" }, true));
  const refreshToken = tokens.refreshToken;
  const flight = (async () => {
    const answer = (await send("auth.refresh", { refreshToken })) as { tokens?: unknown } | null;
    const next = answer?.tokens;
    // A refresh answer without the four texts is a server fault; the session is kept.
    if (!validTokens(next)) throw new Error("Sunucunun oturum yenileme yanıtı eksik.");
    if (client().generation !== started) throw new Error("oturum değişti, yenilenen token kullanılmadı");
    put({ tokens: next });
    try {
      await client().persistHook?.(next);
    } catch {
      // the hook logs its own failure
    }
    return next;
  })();
  put({ refreshInFlight: flight });
  const clear = () => {
    if (client().refreshInFlight === flight) put({ refreshInFlight: null });
  };
  flight.then(clear, clear);
  return flight;
}

export async function cloud_request<T = unknown>(opId: OpId, body?: unknown, opts?: RequestOptions): Promise<T> {
  const op = OPS[opId];
  // A request of an ended session neither goes out nor refreshes the next one's tokens.
  const ended = () => opts?.session !== undefined && !isCurrentSession(opts.session);
  if (ended()) throw new SessionEndedError();
  const { tokens, env } = client();
  if (op.auth && tokens?.refreshToken && tokens.accessExpiresAt) {
    const exp = Date.parse(tokens.accessExpiresAt);
    if (Number.isNaN(exp) || exp < env.now() + PROACTIVE_REFRESH_MS) {
      await refresh_tokens().catch(() => {});
    }
  }
  try {
    return (await send(opId, body, opts)) as T;
  } catch (first) {
    if (!(first instanceof CloudHttpError) || first.status !== 401 || !op.auth || !client().tokens?.refreshToken)
      throw first;
    if (ended()) throw first;
    try {
      await refresh_tokens();
    } catch (refreshErr) {
      throw is_session_rejection(refreshErr) ? first : refreshErr;
    }
    return (await send(opId, body, opts)) as T;
  }
}

export interface Workplaces {
  orgs: { id: string; name: string }[];
  units: { id: string; orgId: string; name: string }[];
}

export function getWorkplaces(): Promise<Workplaces> {
  return cloud_request<Workplaces>("catalog.workplaces");
}

// ---- usage upload --------------------------------------------------------------------------

export type FlushResult =
  { kind: "idle" } | { kind: "sent"; acked: number } | { kind: "kept"; reason: string; retryAfterMs?: number };

interface UsageRunRow {
  runId: string;
  [key: string]: unknown;
}

export const TEXT_SESSION_CHANGED = "oturum değişti, satırlar sahibi için bekletildi";

/** Cancels the 429 retry and forgets the per-user runs (the signed-in user changed). */
export function usageUserChanged(): void {
  const { retryTimer, env, flushes } = client();
  if (retryTimer !== null) env.clearTimeout(retryTimer);
  put({ retryTimer: null });
  flushes.clear();
}

function checkUserChange(): void {
  const now = client().signedInUser();
  if (now !== client().lastUser) {
    put({ lastUser: now });
    usageUserChanged();
  }
}

async function sendBatch(userId: string): Promise<FlushResult> {
  // The rows are the user's: they go in that user's session or wait for it.
  const session = sessionOf(userId);
  if (session === null || client().signedInUser() !== userId) return { kind: "idle" };
  // The rows are read for the doctor the native side serves: not before the sign-in set them.
  if (!(await whenStorageUser(userId))) return { kind: "idle" };
  if (!isCurrentSession(session) || client().signedInUser() !== userId)
    return { kind: "kept", reason: TEXT_SESSION_CHANGED };
  let rows: UsageRunRow[];
  try {
    rows = await invoke_logged<UsageRunRow[]>("usage_pending", { userId });
  } catch (e) {
    return { kind: "kept", reason: `kuyruk okunamadı (${error_class(e)})` };
  }
  if (!rows.length) return { kind: "idle" };
  if (!isCurrentSession(session) || client().signedInUser() !== userId)
    return { kind: "kept", reason: TEXT_SESSION_CHANGED };
  let rejected = 0;
  try {
    const answer = await cloud_request<{ rejected?: number } | null>("me.usage.runs", { runs: rows }, { session });
    rejected = typeof answer?.rejected === "number" ? answer.rejected : 0;
  } catch (e) {
    if (e instanceof SessionEndedError) return { kind: "kept", reason: TEXT_SESSION_CHANGED };
    const cls = error_class(e);
    ui_log("warn", "usage", `koşu bildirimi bekletildi (${cls}); kuyrukta ${rows.length} satır`);
    if (e instanceof CloudHttpError && e.status === 429) {
      const given = e.payload.details?.retryAfterMs;
      const delay = typeof given === "number" && given > 0 ? given : USAGE_RETRY_DEFAULT_MS;
      if (client().retryTimer === null) {
        const timer = client().env.setTimeout(() => {
          if (client().retryTimer === timer) put({ retryTimer: null });
          void flush_usage_queue(userId);
        }, delay);
        put({ retryTimer: timer });
      }
      return { kind: "kept", reason: cls, retryAfterMs: delay };
    }
    return { kind: "kept", reason: cls };
  }
  try {
    await invoke_logged("usage_ack", { runIds: rows.map((r) => r.runId) });
  } catch (e) {
    return { kind: "kept", reason: `kuyruk silinemedi (${error_class(e)})` };
  }
  if (rejected > 0) ui_log("warn", "usage", `${rejected} koşu sunucuda reddedildi, kuyruktan silindi`);
  return { kind: "sent", acked: rows.length };
}

export function flush_usage_queue(userId: string | null | undefined): Promise<FlushResult> {
  if (!userId) return Promise.resolve({ kind: "idle" });
  const { flushes } = client();
  const running = flushes.get(userId);
  if (running) return running;
  const run = (async (): Promise<FlushResult> => {
    let total = 0;
    for (let i = 0; i < USAGE_MAX_BATCHES; i++) {
      const r = await sendBatch(userId);
      if (r.kind === "kept") return r;
      if (r.kind === "idle") break;
      total += r.acked;
      if (r.acked < USAGE_BATCH) break;
    }
    return total > 0 ? { kind: "sent", acked: total } : { kind: "idle" };
  })();
  flushes.set(userId, run);
  const clear = () => {
    if (flushes.get(userId) === run) flushes.delete(userId);
  };
  run.then(clear, clear);
  return run;
}

/** Uploads on `usage:queued`, every five minutes and once now. Answers the stop function. */
export function start_usage_upload(getUserId: () => string | null): () => void {
  put({ signedInUser: getUserId, lastUser: getUserId() });
  const { env } = client();
  const tick = () => {
    checkUserChange();
    void flush_usage_queue(client().signedInUser());
  };
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void listen_event(events.usageQueued, tick).then((u) => {
    if (stopped) u();
    else unlisten = u;
  });
  const interval = env.setInterval(tick, USAGE_INTERVAL_MS);
  tick();
  return () => {
    stopped = true;
    env.clearInterval(interval);
    unlisten?.();
  };
}

/** Tells the usage upload who is signed in (the session store's user). */
export function setSignedInUser(getUserId: () => string | null): void {
  put({ signedInUser: getUserId });
}

export function notifySignedInUserChanged(): void {
  checkUserChange();
}

// ---- the API address at start ----------------------------------------------------------------

/** The production address, a build setting. */
export const PRODUCTION_API_URL: string = (import.meta.env?.VITE_NUVAK_CLOUD_URL as string | undefined) ?? "";

/** A start question's answer: the one the page sent early if it is still untaken, else asked now;
 *  logged alike either way. */
export function startAnswer<T>(cmd: StartQuestion): Promise<T> {
  const early = takeStartAnswer(cmd);
  return early ? loggedCall(cmd, {}, early.t0, early.call as Promise<T>) : invoke_logged<T>(cmd);
}

export type AddressResult = { address: string } | { error: string };

export async function resolveApiAddress(production: string = PRODUCTION_API_URL): Promise<AddressResult> {
  let address: string;
  try {
    address = (await startAnswer<string>("cloud_get_api_url")) ?? "";
  } catch (e) {
    console.error("[cloud] cloud_get_api_url failed:", e);
    const msg =
      e instanceof Error ? e.message : typeof e === "string" ? e : String((e as { message?: unknown })?.message ?? e);
    return { error: "Cloud config okunamadı: " + msg };
  }
  if (!address || address.includes("127.0.0.1") || address.includes("localhost")) {
    address = production;
    // Nothing waits for the write: the start goes on with the address in hand.
    invoke_logged("cloud_set_api_url", { url: address }).catch((e: unknown) => {
      console.warn("[cloud] config'e prod URL yazılamadı (zararsız):", e);
    });
  }
  if (!address) {
    console.error("[cloud] yapılandırılmış cloud API adresi boş");
    return { error: "Cloud API adresi yapılandırılmamış. Nuvak ekibine bildirin." };
  }
  return { address };
}
