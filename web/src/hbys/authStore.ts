// The web interface's one HBYS session ("manual-session"): what the engine's session events and
// the consultation watchdog say about it, and the operations that open and close it.
import { useMemo } from "react";
import { create } from "zustand";
import { invoke_logged } from "../lib/ipc";
import { listen_event, type Unlisten } from "../shell/adapter";
import { events } from "../shell/events";
import type { HbysSessionView } from "../support/problemReportStore";
import { forgetAtChange } from "../shell/doctorTurn";

export const MANUAL_SESSION = "manual-session";

export type SessionStateName =
  "connected" | "connecting" | "logging_in" | "error" | "disconnected" | "awaiting_user_login" | (string & {});

export interface SessionState {
  accountId: string;
  state: SessionStateName;
  message: string;
}

export interface ManualAccount {
  id: typeof MANUAL_SESSION;
  isManual: true;
}

const MANUAL_ACCOUNT: ManualAccount = { id: MANUAL_SESSION, isManual: true };

/** A silent login with the stored account; the password stays on the native side. */
export interface SilentLogin {
  username: string;
  candidateDoctors?: string[];
  organizasyonId?: number;
}

/** The answer of the two session-opening commands. */
export interface AuthResult {
  success: boolean;
  error?: string | null;
  code?: string | null;
}

export const MESSAGES: Readonly<Record<string, string>> = {
  AUTH_INVALID_CREDENTIALS: "Kullanıcı adı veya şifre hatalı. Hesap bilgilerini güncelleyin.",
  AUTH_CAPTCHA_REQUIRED: "HBYS doğrulama kodu istedi. Tarayıcıdan girişi tamamlayın.",
  AUTH_ACCOUNT_LOCKED: "HBYS hesabınız kilitlenmiş görünüyor. Yöneticinizden çözmesini isteyin.",
  AUTH_DOCTOR_NOT_FOUND:
    "Doktor seçim ekranı geldi ama aday doktor belirtilmemiş ya da seçilemedi. Hesap ayarlarını kontrol edin.",
  AUTH_ALL_DOCTORS_UNAVAILABLE:
    "Aday doktorların hiçbiri bugün uygun görünmüyor (izinli veya listede yok). Otomatik giriş aday listesini güncelleyin.",
  AUTH_DESKTOP_NOT_LOADED: "Giriş tamamlandı ama HBYS masaüstü yüklenmedi. Tarayıcıdan elden deneyin.",
  AUTH_NO_PERMISSION: "Bu işlem için HBYS yetkiniz yok. Yetki ataması yapılması gerekiyor.",
  SILENT_LOGIN_FAILED: "Otomatik giriş başarısız oldu. Tarayıcıdan elden devam edin.",
  NETWORK_UNREACHABLE: "HBYS sunucusuna ulaşılamıyor. Yerel ağ bağlantınızı kontrol edin.",
  CONNECTION_LOST: "HBYS bağlantısı koptu — ağ erişimini kaybettiniz. Ağ gelince otomatik bağlanır.",
  NETWORK_TIMEOUT: "HBYS yavaş yanıt veriyor. Ağ bağlantınızı kontrol edip tekrar deneyin.",
  PAGE_NAVIGATION_LOST: "Tarayıcı kapatıldı veya sayfa yüklenirken bağlantı kesildi. Tekrar deneyin.",
  SIDECAR_NOT_READY: "Engine hazır değil. Lütfen birkaç saniye bekleyip tekrar deneyin.",
};

/** The short form of CONNECTION_LOST where a label has no room for the whole text. */
export const CONNECTION_LOST_LABEL = "Bağlantı koptu";
export const GENERIC_FAILURE = "HBYS bağlantısı başarısız oldu.";
export const CREDENTIAL_ERROR_TEXT =
  "HBYS kimlik bilgileri reddedildi (şifre/kilit). Otomatik giriş için manuel oturum açın veya hesabı güncelleyin.";
export const SILENT_SUCCESS = "Otomatik giriş başarılı";
export const MANUAL_SUCCESS = "Giriş başarılı";
export const LOGOUT_WARNING = "[hbys-auth] auth_logout başarısız (oturum yine de kapatıldı)";

const TEXT_LIMIT = 160;

/** The user's message for a failure: a known code wins; otherwise the text, read by its kind. */
export function messageFor(code: string | null | undefined, text: string | null | undefined): string {
  if (code && Object.hasOwn(MESSAGES, code)) return MESSAGES[code];
  if (!text) return GENERIC_FAILURE;
  const t = text.toLowerCase();
  const has = (...parts: string[]) => parts.some((p) => t.includes(p));
  if (has("failed to fetch", "net::err", "err_cert", "err_ssl", "typeerror: failed"))
    return MESSAGES.NETWORK_UNREACHABLE;
  if (has("execution context was destroyed", "target closed")) return MESSAGES.PAGE_NAVIGATION_LOST;
  if (has("timeout", "timed out")) return MESSAGES.NETWORK_TIMEOUT;
  return text.length > TEXT_LIMIT ? text.slice(0, TEXT_LIMIT) + "..." : text;
}

/** The text of a rejected call (the shell rejects with the raw JSON error value). */
export function rejectionText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** The stored account as the account commands list it. */
export interface StoredHbysAccount {
  username: string;
  candidateDoctors?: string[];
  organizasyonId?: number;
  ownerUserId?: string | null;
}

export interface AuthStoreState {
  currentAccount: ManualAccount | null;
  sessionStates: Record<string, SessionState>;
  hbysConnecting: boolean;
  hbysError: string | null;
  reauthing: boolean;
  /** The open session's hospital system stopped answering; it is still ours until it closes. */
  connectionLost: boolean;
  /** Subscribes to the session events and asks whether the session is open; once per page. */
  init: () => void;
  /**
   * Opens the session at the configured address: a silent login with `login`, else one the user
   * completes in the engine's browser. `password`, when it holds more than spaces, goes with the
   * silent login exactly as typed; without it the native side reads the saved one. Answers
   * whether the session is open.
   */
  attachHbys: (login?: SilentLogin | null, password?: string) => Promise<boolean>;
  disconnectHbys: () => Promise<void>;
  clearHbysError: () => void;
  /** A silent login with the active account, only when it belongs to `signedInUserId`. */
  startupAutoLogin: (signedInUserId: string | null) => Promise<void>;
  /** The subscriptions of this page (init runs them once). */
  subscriptions: Promise<Unlisten>[] | null;
  /** The start's question whether the engine holds the session; the start-up login waits for it. */
  sessionCheck: Promise<void> | null;
  /** The doctor left: the session as the page knew it goes (the native side closes it); the
   *  subscriptions stay for the next doctor. */
  forgetSession: () => void;
  /** Back to a fresh page: no state, no subscriptions. */
  reset: () => void;
}

const EMPTY = {
  currentAccount: null,
  sessionStates: {},
  hbysConnecting: false,
  hbysError: null,
  reauthing: false,
  connectionLost: false,
} satisfies Partial<AuthStoreState>;

interface AccountEvent {
  accountId?: unknown;
}

function accountOf(payload: unknown): string | null {
  const id = (payload as AccountEvent | null)?.accountId;
  return typeof id === "string" ? id : null;
}

function withState(states: Record<string, SessionState>, s: SessionState): Record<string, SessionState> {
  return { ...states, [s.accountId]: s };
}

/** Nobody logs in again by themselves: a session the hospital system ended is no longer ours, so
 *  the watch stops asking with it until the doctor logs in. One opened meanwhile stays. */
function givenUp(s: AuthStoreState): Partial<AuthStoreState> {
  return s.sessionStates[MANUAL_SESSION]?.state === "connected" ? {} : { currentAccount: null };
}

export const useAuthStore = create<AuthStoreState>()((set, get) => {
  const attachHbys = async (login?: SilentLogin | null, password?: string): Promise<boolean> => {
    set({ hbysConnecting: true, hbysError: null });
    let silentLogin: (SilentLogin & { password?: string }) | null = login ?? null;
    // The typed password goes untrimmed: edge spaces can be part of it.
    if (silentLogin && password !== undefined && password.trim() !== "") silentLogin = { ...silentLogin, password };
    let result: AuthResult;
    try {
      result = await invoke_logged<AuthResult>("auth_attach", { accountId: MANUAL_SESSION, silentLogin });
    } catch (err) {
      set({ hbysConnecting: false, hbysError: messageFor(null, rejectionText(err)) });
      return false;
    }
    if (result && result.success === true) {
      const message = silentLogin ? SILENT_SUCCESS : MANUAL_SUCCESS;
      set((s) => ({
        currentAccount: MANUAL_ACCOUNT,
        hbysConnecting: false,
        connectionLost: false,
        sessionStates: withState(s.sessionStates, { accountId: MANUAL_SESSION, state: "connected", message }),
      }));
      return true;
    }
    set({ hbysConnecting: false, hbysError: messageFor(result?.code ?? null, result?.error ?? null) });
    return false;
  };

  return {
    ...EMPTY,

    subscriptions: null,
    sessionCheck: null,

    init: () => {
      if (get().subscriptions) return;
      const reauthing = (value: boolean) => () => set({ reauthing: value });
      const subscriptions = [
        listen_event(events.sidecarSessionStatus, (p) => {
          const accountId = accountOf(p);
          if (!p || accountId === null) return;
          const entry: SessionState = {
            accountId,
            state: typeof p.state === "string" ? p.state : "",
            message: typeof p.message === "string" ? p.message : "",
          };
          set((s) => ({
            sessionStates: withState(s.sessionStates, entry),
            ...(accountId === MANUAL_SESSION && entry.state === "connected"
              ? { currentAccount: MANUAL_ACCOUNT, connectionLost: false }
              : {}),
          }));
        }),
        listen_event(events.sessionConnectionLost, (p) => {
          const accountId = accountOf(p);
          const known = accountId !== null ? get().sessionStates[accountId] : undefined;
          if (!known) return;
          set((s) => ({
            sessionStates: withState(s.sessionStates, { ...known, state: "error" }),
            hbysError: MESSAGES.CONNECTION_LOST,
            connectionLost: true,
          }));
        }),
        listen_event(events.sessionConnectionRestored, (p) => {
          const accountId = accountOf(p);
          const known = accountId !== null ? get().sessionStates[accountId] : undefined;
          if (!known) {
            set({ hbysError: null, connectionLost: false });
            return;
          }
          set((s) => ({
            sessionStates: withState(s.sessionStates, { ...known, state: "connected" }),
            hbysError: null,
            connectionLost: false,
            ...(accountId === MANUAL_SESSION ? { currentAccount: MANUAL_ACCOUNT } : {}),
          }));
        }),
        listen_event(events.sidecarRestarting, () =>
          set({
            currentAccount: null,
            sessionStates: {},
            hbysConnecting: false,
            reauthing: false,
            connectionLost: false,
          }),
        ),
        listen_event(events.sessionAuthLost, reauthing(true)),
        listen_event(events.sessionReauthStarted, reauthing(true)),
        listen_event(events.sessionReauthFailed, reauthing(true)),
        listen_event(events.sessionReauthDoctorsUnavailable, reauthing(true)),
        listen_event(events.sessionReauthSuccess, () =>
          set((s) => ({
            reauthing: false,
            hbysError: null,
            connectionLost: false,
            currentAccount: MANUAL_ACCOUNT,
            sessionStates: withState(s.sessionStates, {
              accountId: MANUAL_SESSION,
              state: "connected",
              message: SILENT_SUCCESS,
            }),
          })),
        ),
        listen_event(events.sessionReauthExhausted, () => set({ reauthing: false, ...givenUp(get()) })),
        listen_event(events.sessionReauthNoAccount, () => set({ reauthing: false, ...givenUp(get()) })),
        listen_event(events.sessionReauthCredentialError, () =>
          set({ reauthing: false, hbysError: CREDENTIAL_ERROR_TEXT, ...givenUp(get()) }),
        ),
      ];
      // A page loaded while the engine already holds the session (a reload, another main
      // window) learns it here: its events went to the page before. Asked once the events are
      // heard, so nothing said in between is lost; an event that came first wins.
      const sessionCheck = Promise.all(subscriptions)
        .then(() => invoke_logged<boolean>("auth_check_session", { accountId: MANUAL_SESSION }))
        .then(
          (open) => {
            if (open !== true || get().subscriptions !== subscriptions || get().sessionStates[MANUAL_SESSION]) return;
            set((s) => ({
              currentAccount: MANUAL_ACCOUNT,
              sessionStates: withState(s.sessionStates, { accountId: MANUAL_SESSION, state: "connected", message: "" }),
            }));
          },
          () => {},
        );
      set({ subscriptions, sessionCheck });
    },

    attachHbys,

    disconnectHbys: async () => {
      try {
        await invoke_logged("auth_logout", { accountId: MANUAL_SESSION });
      } catch {
        console.warn(LOGOUT_WARNING);
      }
      set((s) => {
        const rest = { ...s.sessionStates };
        delete rest[MANUAL_SESSION];
        return { sessionStates: rest, currentAccount: null, connectionLost: false };
      });
    },

    clearHbysError: () => set({ hbysError: null }),

    startupAutoLogin: async (signedInUserId) => {
      // A session the engine still holds (the page was reloaded) needs no second login.
      await get().sessionCheck;
      const s = get();
      const manual = s.sessionStates[MANUAL_SESSION]?.state;
      if (s.hbysConnecting || manual === "connected" || manual === "connecting") return;
      let reachable = false;
      try {
        reachable = (await invoke_logged<boolean>("hbys_check_reachable")) === true;
      } catch {
        reachable = false;
      }
      if (!reachable) {
        set({ hbysError: MESSAGES.NETWORK_UNREACHABLE });
        return;
      }
      let username: unknown = null;
      try {
        username = await invoke_logged<string | null>("hbys_credentials_for_engine");
      } catch {
        return;
      }
      if (typeof username !== "string" || username === "") return;
      let accounts: StoredHbysAccount[] = [];
      try {
        const listed = await invoke_logged<StoredHbysAccount[]>("hbys_accounts_list");
        if (Array.isArray(listed)) accounts = listed;
      } catch {
        accounts = [];
      }
      const account = accounts.find((a) => a && a.username === username);
      // The native side answers the served doctor's own mark and list; the account must also be
      // the signed-in user's, so a page still serving the doctor before logs in nobody.
      if (!account || signedInUserId === null || account.ownerUserId !== signedInUserId) return;
      const login: SilentLogin = { username };
      if (Array.isArray(account.candidateDoctors) && account.candidateDoctors.length > 0) {
        login.candidateDoctors = account.candidateDoctors;
      }
      if (account.organizasyonId !== undefined && account.organizasyonId !== null) {
        login.organizasyonId = account.organizasyonId;
      }
      await attachHbys(login);
    },

    forgetSession: () => set({ ...EMPTY }),

    reset: () => {
      for (const p of get().subscriptions ?? []) void p.then((unlisten) => unlisten()).catch(() => {});
      set({ ...EMPTY, subscriptions: null, sessionCheck: null });
    },
  };
});
forgetAtChange(() => useAuthStore.getState().forgetSession());

/** The HBYS connection as the header, status bar, home page, cards and dialog show it. */
export interface HbysSessionSummary {
  connected: boolean;
  accountId: string | null;
  mode: "auto" | "manual" | null;
  label: string | null;
  connecting: boolean;
  /** The session is open but its hospital system does not answer: not a failed login. */
  lost: boolean;
  error: string | null;
}

export type SummaryInput = Pick<AuthStoreState, "sessionStates" | "hbysConnecting" | "hbysError" | "reauthing"> &
  Partial<Pick<AuthStoreState, "connectionLost">>;

export function hbys_session_summary(state: SummaryInput): HbysSessionSummary {
  const states = Object.values(state.sessionStates);
  const live = states.find((s) => s.state === "connected");
  if (live) {
    const mode = (live.message ?? "").includes("Otomatik") ? "auto" : "manual";
    const label =
      live.accountId === MANUAL_SESSION ? (mode === "auto" ? "HBYS — Otomatik" : "HBYS — Manuel") : live.accountId;
    return { connected: true, accountId: live.accountId, mode, label, connecting: false, lost: false, error: null };
  }
  const connecting =
    state.hbysConnecting || state.reauthing || states.some((s) => s.state === "connecting" || s.state === "logging_in");
  const lost = !connecting && state.connectionLost === true;
  return {
    connected: false,
    accountId: null,
    mode: null,
    label: null,
    connecting,
    lost,
    error: connecting ? null : lost ? MESSAGES.CONNECTION_LOST : state.hbysError,
  };
}

/** The session as a problem report names it. */
export function hbysReportView(): HbysSessionView {
  const state = useAuthStore.getState();
  const summary = hbys_session_summary(state);
  return { connected: summary.connected, accountId: summary.accountId, lastError: state.hbysError };
}

/** The summary, recomputed only when one of its inputs changes. */
export function useHbysSummary(): HbysSessionSummary {
  const sessionStates = useAuthStore((s) => s.sessionStates);
  const hbysConnecting = useAuthStore((s) => s.hbysConnecting);
  const hbysError = useAuthStore((s) => s.hbysError);
  const reauthing = useAuthStore((s) => s.reauthing);
  const connectionLost = useAuthStore((s) => s.connectionLost);
  return useMemo(
    () => hbys_session_summary({ sessionStates, hbysConnecting, hbysError, reauthing, connectionLost }),
    [sessionStates, hbysConnecting, hbysError, reauthing, connectionLost],
  );
}
