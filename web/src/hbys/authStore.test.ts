// The HBYS session store over the fake native side: its events, its operations and the summary.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { collect_client_state, setClientStateSources } from "../support/problemReportStore";
import {
  CREDENTIAL_ERROR_TEXT,
  hbysReportView,
  GENERIC_FAILURE,
  LOGOUT_WARNING,
  MANUAL_SESSION,
  MESSAGES,
  hbys_session_summary,
  messageFor,
  useAuthStore,
  useHbysSummary,
  type AuthStoreState,
  type ManualAccount,
  type SessionState,
  type SummaryInput,
} from "./authStore";

let fake: FakeControl;
const MANUAL: ManualAccount = { id: MANUAL_SESSION, isManual: true };
const st = (accountId: string, state: string, message = ""): SessionState => ({ accountId, state, message });
const data = () => {
  const { currentAccount, sessionStates, hbysConnecting, hbysError, reauthing, connectionLost } =
    useAuthStore.getState();
  return { currentAccount, sessionStates, hbysConnecting, hbysError, reauthing, connectionLost };
};

beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("session events", () => {
  type Row = [string, Partial<AuthStoreState>, string, unknown, Partial<AuthStoreState>];
  const cases: Row[] = [
    [
      "status for the manual account, connected",
      {},
      "sidecar:session_status",
      { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" },
      {
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Giriş başarılı") },
      },
    ],
    [
      "status for another account sets no current account",
      {},
      "sidecar:session_status",
      { accountId: "a1", state: "connected", message: "x" },
      { currentAccount: null, sessionStates: { a1: st("a1", "connected", "x") } },
    ],
    [
      "status awaiting the user's login is kept as it came",
      {},
      "sidecar:session_status",
      { accountId: MANUAL_SESSION, state: "awaiting_user_login", message: "Tarayıcıda", loginUrl: "http://h/l" },
      {
        currentAccount: null,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "awaiting_user_login", "Tarayıcıda") },
      },
    ],
    [
      "connection lost, unknown account: no change",
      { hbysError: null },
      "session:connection_lost",
      { accountId: "zz" },
      { hbysError: null, sessionStates: {} },
    ],
    [
      "connection lost, known account",
      { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Giriş başarılı") } },
      "session:connection_lost",
      { accountId: MANUAL_SESSION, reason: "unreachable" },
      {
        hbysError: MESSAGES.CONNECTION_LOST,
        connectionLost: true,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "error", "Giriş başarılı") },
      },
    ],
    [
      "connection restored, unknown account: only the error goes",
      { hbysError: "eski", reauthing: true },
      "session:connection_restored",
      { accountId: "zz" },
      { hbysError: null, sessionStates: {}, currentAccount: null, reauthing: true },
    ],
    [
      "connection restored, manual account",
      {
        hbysError: "kopuk",
        connectionLost: true,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "error", "m") },
      },
      "session:connection_restored",
      { accountId: MANUAL_SESSION },
      {
        hbysError: null,
        connectionLost: false,
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "m") },
      },
    ],
    [
      "engine restarting empties everything but the error",
      {
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected") },
        hbysConnecting: true,
        reauthing: true,
        hbysError: "e",
      },
      "sidecar:restarting",
      null,
      { currentAccount: null, sessionStates: {}, hbysConnecting: false, reauthing: false, hbysError: "e" },
    ],
    ["auth lost", {}, "session:auth_lost", { reason: "401" }, { reauthing: true }],
    ["re-login started", {}, "session:reauth_started", { attempt: 1 }, { reauthing: true }],
    ["re-login failed", {}, "session:reauth_failed", { attempt: 1 }, { reauthing: true }],
    ["doctors unavailable", {}, "session:reauth_doctors_unavailable", {}, { reauthing: true }],
    [
      "re-login success",
      { reauthing: true, hbysError: "e" },
      "session:reauth_success",
      { attempt: 2 },
      {
        reauthing: false,
        hbysError: null,
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Otomatik giriş başarılı") },
      },
    ],
    [
      "re-login exhausted: the ended session is no longer ours",
      {
        reauthing: true,
        hbysError: "e",
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "disconnected") },
      },
      "session:reauth_exhausted",
      {},
      { reauthing: false, hbysError: "e", currentAccount: null },
    ],
    [
      "re-login exhausted after a login by hand keeps that session",
      { reauthing: true, currentAccount: MANUAL, sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected") } },
      "session:reauth_exhausted",
      {},
      { reauthing: false, currentAccount: MANUAL },
    ],
    [
      "no automatic-login account saved: the ended session is no longer ours",
      {
        reauthing: true,
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "disconnected") },
      },
      "session:reauth_no_account",
      {},
      { reauthing: false, currentAccount: null },
    ],
    [
      "credentials refused: the ended session is no longer ours",
      { reauthing: true, currentAccount: MANUAL, sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "error") } },
      "session:reauth_credential_error",
      {},
      { reauthing: false, hbysError: CREDENTIAL_ERROR_TEXT, currentAccount: null },
    ],
  ];
  it.each(cases)("%s", (_name, before, event, payload, after) => {
    useAuthStore.setState(before);
    useAuthStore.getState().init();
    fake.fire(event, payload);
    expect(data()).toMatchObject(after);
  });

  // A page that starts while the engine holds the session (a reload, a new main window).
  it.each([
    ["the engine holds the session", { value: true }, null, "connected"],
    ["no session", { value: false }, null, undefined],
    ["the engine cannot answer", { error: "Sidecar not running" }, null, undefined],
    ["an event heard before the answer wins", { value: true }, "disconnected", "disconnected"],
  ] as const)("at start asks the native side: %s", async (_name, answer, event, state) => {
    const held = fake.defer("auth_check_session");
    useAuthStore.getState().init();
    await waitFor(() => expect(fake.callsOf("auth_check_session")).toHaveLength(1));
    expect(fake.callsOf("auth_check_session")[0].args).toEqual({ accountId: MANUAL_SESSION });
    if (event) fake.fire("sidecar:session_status", { accountId: MANUAL_SESSION, state: event, message: "" });
    if ("value" in answer) held.resolve(answer.value);
    else held.reject(answer.error);
    await act(async () => {});
    expect(useAuthStore.getState().sessionStates[MANUAL_SESSION]?.state).toBe(state);
    expect(hbys_session_summary(useAuthStore.getState()).connected).toBe(state === "connected");
    expect(useAuthStore.getState().currentAccount).toEqual(state === "connected" ? MANUAL : null);
  });

  it("subscribes once however often init runs", () => {
    useAuthStore.getState().init();
    useAuthStore.getState().init();
    expect(fake.listenerCount("sidecar:session_status")).toBe(1);
    expect(fake.listenerCount("session:reauth_success")).toBe(1);
  });
});

describe("message_for", () => {
  const long = "x".repeat(200);
  it.each([
    ["known code wins over any text", "AUTH_ACCOUNT_LOCKED", "net::ERR_TIMED_OUT", MESSAGES.AUTH_ACCOUNT_LOCKED],
    ["known code without text", "SIDECAR_NOT_READY", null, MESSAGES.SIDECAR_NOT_READY],
    ["network text in capitals", null, "NET::ERR_NAME_NOT_RESOLVED", MESSAGES.NETWORK_UNREACHABLE],
    ["network is read before timeout", null, "net::ERR_TIMED_OUT", MESSAGES.NETWORK_UNREACHABLE],
    ["fetch failure", undefined, "TypeError: Failed to fetch", MESSAGES.NETWORK_UNREACHABLE],
    ["certificate", null, "ERR_CERT_AUTHORITY_INVALID", MESSAGES.NETWORK_UNREACHABLE],
    ["page gone", null, "Target closed", MESSAGES.PAGE_NAVIGATION_LOST],
    ["context destroyed", null, "Execution context was destroyed, most likely", MESSAGES.PAGE_NAVIGATION_LOST],
    ["timeout", null, "Navigation timeout of 30000 ms exceeded", MESSAGES.NETWORK_TIMEOUT],
    ["timed out", null, "request timed out", MESSAGES.NETWORK_TIMEOUT],
    ["long text is cut", null, long, "x".repeat(160) + "..."],
    ["160 characters stay whole", null, "y".repeat(160), "y".repeat(160)],
    ["no code, no text", null, null, GENERIC_FAILURE],
    ["no code, empty text", "", "", GENERIC_FAILURE],
    ["unknown code with text", "SOMETHING_ELSE", "Sunucu bakımda", "Sunucu bakımda"],
    ["unknown code without text", "SOMETHING_ELSE", null, GENERIC_FAILURE],
  ])("%s", (_name, code, text, expected) => {
    expect(messageFor(code, text)).toBe(expected);
  });
});

describe("attachHbys", () => {
  type Row = [
    string,
    Parameters<AuthStoreState["attachHbys"]>,
    unknown,
    { value: unknown } | { error: unknown },
    boolean,
    Partial<AuthStoreState>,
  ];
  const login = { username: "dr1", candidateDoctors: ["DR A"], organizasyonId: 2 };
  const cases: Row[] = [
    [
      "no login: the user logs in in the browser",
      [],
      null,
      { value: { success: true, error: null, code: null } },
      true,
      {
        currentAccount: MANUAL,
        sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Giriş başarılı") },
      },
    ],
    [
      "silent login without a password",
      [login],
      login,
      { value: { success: true } },
      true,
      { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Otomatik giriş başarılı") } },
    ],
    [
      "a typed password goes exactly as typed",
      [login, "  gizli parola "],
      { ...login, password: "  gizli parola " },
      { value: { success: true } },
      true,
      { currentAccount: MANUAL },
    ],
    ["a password of spaces is not sent", [login, "   "], login, { value: { success: true } }, true, {}],
    ["an empty password is not sent", [login, ""], login, { value: { success: true } }, true, {}],
    [
      "failure with a known code",
      [login],
      login,
      { value: { success: false, error: "anything", code: "AUTH_INVALID_CREDENTIALS" } },
      false,
      { currentAccount: null, hbysError: MESSAGES.AUTH_INVALID_CREDENTIALS, sessionStates: {} },
    ],
    [
      "failure with only a text",
      [null],
      null,
      { value: { success: false, error: "HBYS bakımda", code: null } },
      false,
      { hbysError: "HBYS bakımda" },
    ],
    [
      "a rejected call reads the rejection text",
      [],
      null,
      { error: "net::ERR_CONNECTION_REFUSED" },
      false,
      { hbysError: MESSAGES.NETWORK_UNREACHABLE },
    ],
    [
      "a rejected call with an object",
      [],
      null,
      { error: { message: "Target closed" } },
      false,
      { hbysError: MESSAGES.PAGE_NAVIGATION_LOST },
    ],
  ];
  it.each(cases)("%s", async (_name, args, silentLogin, outcome, answer, after) => {
    useAuthStore.setState({ hbysError: "önceki" });
    fake.respond("auth_attach", outcome);
    await expect(useAuthStore.getState().attachHbys(...args)).resolves.toBe(answer);
    expect(fake.callsOf("auth_attach").map((c) => c.args)).toEqual([{ accountId: MANUAL_SESSION, silentLogin }]);
    expect(data()).toMatchObject({ hbysConnecting: false, ...(answer ? { hbysError: null } : {}), ...after });
  });

  it("is connecting, with no error, while the call runs", async () => {
    useAuthStore.setState({ hbysError: "önceki" });
    const gate = fake.defer("auth_attach");
    const done = useAuthStore.getState().attachHbys();
    expect(data()).toMatchObject({ hbysConnecting: true, hbysError: null });
    expect(hbys_session_summary(useAuthStore.getState()).connecting).toBe(true);
    gate.resolve({ success: true });
    await done;
    expect(data().hbysConnecting).toBe(false);
  });
});

describe("disconnectHbys", () => {
  it.each([
    ["logout answers", { value: null }, false],
    ["logout fails: the session is closed all the same", { error: "SIDECAR_NOT_READY" }, true],
  ])("%s", async (_name, outcome, warned) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    useAuthStore.setState({
      currentAccount: { id: MANUAL_SESSION, isManual: true },
      sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected"), other: st("other", "connected") },
    });
    fake.respond("auth_logout", outcome);
    await useAuthStore.getState().disconnectHbys();
    expect(fake.callsOf("auth_logout").map((c) => c.args)).toEqual([{ accountId: MANUAL_SESSION }]);
    expect(data()).toMatchObject({ currentAccount: null, sessionStates: { other: st("other", "connected") } });
    expect(MANUAL_SESSION in data().sessionStates).toBe(false);
    if (warned) expect(warn).toHaveBeenCalledWith(LOGOUT_WARNING);
    else expect(warn).not.toHaveBeenCalledWith(LOGOUT_WARNING);
  });
});

describe("startupAutoLogin", () => {
  // A reloaded page: the start-up login waits for the answer about the held session.
  it.each([
    [true, []],
    [false, ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list", "auth_attach"]],
  ])("with the engine holding the session: %s → %j", async (held, calls) => {
    const check = fake.defer("auth_check_session");
    fake.respond("hbys_check_reachable", { value: true });
    fake.respond("hbys_credentials_for_engine", { value: "dr1" });
    fake.respond("hbys_accounts_list", { value: [{ username: "dr1", ownerUserId: "user-1" }] });
    fake.respond("auth_attach", { value: { success: true } });
    useAuthStore.getState().init();
    const login = useAuthStore.getState().startupAutoLogin("user-1");
    await waitFor(() => expect(fake.callsOf("auth_check_session")).toHaveLength(1));
    expect(fake.callsOf("hbys_check_reachable")).toHaveLength(0);
    check.resolve(held);
    await login;
    const asked = ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list", "auth_attach"];
    expect(fake.calls.map((c) => c.cmd).filter((c) => asked.includes(c))).toEqual(calls);
    expect(hbys_session_summary(useAuthStore.getState()).connected).toBe(true);
  });

  const owner = "user-1";
  const account = { username: "dr1", candidateDoctors: ["DR A", "DR B"], organizasyonId: 7, ownerUserId: owner };
  type Outcome = { value: unknown } | { error: unknown };
  interface Row {
    name: string;
    before?: Partial<AuthStoreState>;
    reachable?: Outcome;
    credentials?: Outcome;
    accounts?: Outcome;
    user?: string | null;
    calls: string[];
    silentLogin?: unknown;
    error?: string | null;
  }
  const ok = (value: unknown): Outcome => ({ value });
  const rows: Row[] = [
    { name: "skipped while connecting", before: { hbysConnecting: true }, calls: [] },
    {
      name: "skipped while the manual session is connected",
      before: { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected") } },
      calls: [],
    },
    {
      name: "skipped while the manual session is connecting",
      before: { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connecting") } },
      calls: [],
    },
    {
      name: "unreachable: the error, and no credentials asked",
      reachable: ok(false),
      calls: ["hbys_check_reachable"],
      error: MESSAGES.NETWORK_UNREACHABLE,
    },
    {
      name: "reachability check fails",
      reachable: { error: "HBYS adresi ayarlanmamış" },
      calls: ["hbys_check_reachable"],
      error: MESSAGES.NETWORK_UNREACHABLE,
    },
    {
      name: "no active account with a password",
      credentials: ok(null),
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine"],
      error: null,
    },
    {
      name: "credentials read fails",
      credentials: { error: "keychain kilitli" },
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine"],
      error: null,
    },
    {
      name: "account of another cloud user logs in nowhere",
      user: "user-2",
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list"],
    },
    {
      name: "account without an owner logs in nowhere",
      accounts: ok([{ username: "dr1", organizasyonId: 2 }]),
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list"],
    },
    {
      name: "nobody signed in: nothing",
      user: null,
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list"],
    },
    {
      name: "active name not in the list",
      accounts: ok([{ ...account, username: "dr2" }]),
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list"],
    },
    {
      name: "list fails: counts as empty",
      accounts: { error: "okunamadı" },
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list"],
    },
    {
      name: "own account: silent login with its doctors and organisation",
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list", "auth_attach"],
      silentLogin: { username: "dr1", candidateDoctors: ["DR A", "DR B"], organizasyonId: 7 },
    },
    {
      name: "own account with no doctors: the list is left out",
      accounts: ok([{ ...account, candidateDoctors: [] }]),
      calls: ["hbys_check_reachable", "hbys_credentials_for_engine", "hbys_accounts_list", "auth_attach"],
      silentLogin: { username: "dr1", organizasyonId: 7 },
    },
  ];
  it.each(rows.map((r) => [r.name, r] as const))("%s", async (_name, r) => {
    useAuthStore.setState({ hbysError: null, ...r.before });
    fake.respond("hbys_check_reachable", r.reachable ?? ok(true));
    fake.respond("hbys_credentials_for_engine", r.credentials ?? ok("dr1"));
    fake.respond("hbys_accounts_list", r.accounts ?? ok([{ username: "dr0", ownerUserId: owner }, account]));
    fake.respond("auth_attach", ok({ success: true }));
    await useAuthStore.getState().startupAutoLogin(r.user === undefined ? owner : r.user);
    expect(fake.calls.map((c) => c.cmd).filter((c) => c !== "frontend_log_batch")).toEqual(r.calls);
    if (r.silentLogin) {
      const attach = fake.callsOf("auth_attach")[0].args;
      expect(attach).toEqual({ accountId: MANUAL_SESSION, silentLogin: r.silentLogin });
      expect("password" in attach.silentLogin).toBe(false);
      expect(data().sessionStates[MANUAL_SESSION]).toEqual(st(MANUAL_SESSION, "connected", "Otomatik giriş başarılı"));
    }
    if (r.error !== undefined) expect(data().hbysError).toBe(r.error);
  });
});

describe("hbys_session_summary", () => {
  const base: SummaryInput = { sessionStates: {}, hbysConnecting: false, hbysError: null, reauthing: false };
  const off = { connected: false, accountId: null, mode: null, label: null, connecting: false, error: null };
  it.each<[string, Partial<SummaryInput>, object]>([
    ["nothing known", {}, off],
    [
      "manual session, manual login",
      { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Giriş başarılı") } },
      {
        connected: true,
        accountId: MANUAL_SESSION,
        mode: "manual",
        label: "HBYS — Manuel",
        connecting: false,
        error: null,
      },
    ],
    [
      "manual session, silent login",
      { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Otomatik giriş başarılı") } },
      { connected: true, mode: "auto", label: "HBYS — Otomatik" },
    ],
    [
      "another account is named by its id",
      { sessionStates: { acc: st("acc", "connected", "Otomatik") } },
      { connected: true, accountId: "acc", mode: "auto", label: "acc" },
    ],
    [
      "the first connected account in insertion order",
      {
        sessionStates: {
          x: st("x", "error"),
          b: st("b", "connected", "Giriş başarılı"),
          [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Otomatik"),
        },
      },
      { connected: true, accountId: "b", label: "b" },
    ],
    [
      "connected hides the error",
      { sessionStates: { a: st("a", "connected") }, hbysError: "e", reauthing: true },
      { connected: true, connecting: false, error: null },
    ],
    ["silent login running", { hbysConnecting: true, hbysError: "e" }, { ...off, connecting: true }],
    ["watchdog re-logging in", { reauthing: true }, { ...off, connecting: true }],
    ["a state connecting", { sessionStates: { a: st("a", "connecting") } }, { ...off, connecting: true }],
    ["a state logging in", { sessionStates: { a: st("a", "logging_in") } }, { ...off, connecting: true }],
    ["awaiting the user is not connecting", { sessionStates: { a: st("a", "awaiting_user_login") } }, off],
    [
      "error only when neither",
      { hbysError: "HBYS kapalı", sessionStates: { a: st("a", "error") } },
      { ...off, lost: false, error: "HBYS kapalı" },
    ],
    [
      "an open session whose hospital system stopped answering is lost, not failed",
      { connectionLost: true, hbysError: "sonraki hata", sessionStates: { a: st("a", "error") } },
      { ...off, lost: true, error: MESSAGES.CONNECTION_LOST },
    ],
    [
      "a re-login over a lost connection is connecting",
      { connectionLost: true, reauthing: true, sessionStates: { a: st("a", "error") } },
      { ...off, connecting: true, lost: false },
    ],
  ])("%s", (_name, input, expected) => {
    expect(hbys_session_summary({ ...base, ...input })).toMatchObject(expected);
  });

  it("the hook follows the store", () => {
    const { result } = renderHook(() => useHbysSummary());
    expect(result.current.connected).toBe(false);
    const first = result.current;
    act(() => useAuthStore.setState({ reauthing: false }));
    expect(result.current).toBe(first);
    act(() =>
      useAuthStore.setState({ sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Giriş başarılı") } }),
    );
    expect(result.current.label).toBe("HBYS — Manuel");
  });
});

describe("the problem report's view", () => {
  it.each<[string, Partial<AuthStoreState>, string]>([
    ["nothing", {}, "bağlı değil"],
    [
      "manual session",
      { sessionStates: { [MANUAL_SESSION]: st(MANUAL_SESSION, "connected", "Giriş başarılı") } },
      "bağlı (manuel)",
    ],
    ["another account", { sessionStates: { acc: st("acc", "connected") } }, "bağlı (acc)"],
    ["lost", { hbysError: MESSAGES.CONNECTION_LOST }, "kopuk — " + MESSAGES.CONNECTION_LOST],
  ])("%s", (_name, state, shown) => {
    setClientStateSources({ hbys: hbysReportView });
    useAuthStore.setState(state);
    expect(collect_client_state()["hbys"]).toBe(shown);
  });
});
