// CloudAuthStore: the window's one cloud session. It restores the session from the native store,
// signs in, registers and signs out through the cloud client, and runs offline on the cached
// profile when the cloud or the token file cannot be reached. Tokens never reach web storage.
// What follows a sign-in, a registration or a sign-out elsewhere (the key backup, the
// data-protection notice) follows it as an observer the frame registers at its start.
import { create } from "zustand";
import { invoke_logged } from "../lib/ipc";
import { ui_log } from "../lib/uiLog";
import {
  cloud_request,
  flush_usage_queue,
  getTokens,
  notifySignedInUserChanged,
  resolveApiAddress,
  setBaseUrl,
  startAnswer,
  setPersistHook,
  setTokens,
  setSignedInUser,
  type ClientEnv,
  type StoredAuthTokens,
} from "./client";
import {
  cloud_error_message,
  error_class,
  isClientProtocol,
  isNetworkError,
  isServerSide,
  is_session_rejection,
  isTokenStoreError,
  MalformedAnswerError,
  TEXT_KEYRING_UNAVAILABLE,
} from "./errors";
import { dropStartAnswers, hasStartAnswer } from "./startQuestions";
import { signInFrameShown } from "./signInFrame";

export interface CloudUser {
  id: string;
  email: string;
  firstName?: string;
  lastName?: string;
  mustChangePassword?: boolean;
  emailVerifyRequired?: boolean;
  emailVerifiedAt?: string | null;
  passwordChangedAt?: string | null;
  [key: string]: unknown;
}

/** What the session store announces, once the cloud has answered: a sign-in or a registration
 *  (with the password just typed, which seals the key backup), and a sign-out. */
export type SessionEvent =
  | { kind: "signedIn"; user: CloudUser; password: string }
  | { kind: "registered"; user: CloudUser; password: string }
  | { kind: "signedOut"; userId: string | null };

export type SessionObserver = (event: SessionEvent) => void;

export interface CloudAuthState {
  user: CloudUser | null;
  isInitializing: boolean;
  isPending: boolean;
  error: string | null;
  offline: boolean;
  sessionFileUnreadable: boolean;
  hiddenBuiltinIds: string[];
  /** Flow state. Bumped by every sign-in, registration and sign-out: a restore or an online
   *  retry that finds another value after an await stops without touching the session. */
  generation: number;
  /** Token loads in a row that ended in an I/O failure (three raise the banner). */
  ioFailures: number;
  /** A restore is running (the frame re-runs it on engine changes). */
  initRunning: boolean;
  /** A restore has ended once: the window has left its first loading view. */
  startSettled: boolean;
  /** The offline minute's retry, while offline. */
  retryTimer: unknown;
  init: (address: string) => Promise<void>;
  retryOnline: () => Promise<void>;
  login: (creds: { email: string; password: string }, remember?: boolean) => Promise<boolean>;
  register: (data: RegisterData, remember?: boolean) => Promise<boolean>;
  logout: () => Promise<void>;
  refreshBuiltins: () => Promise<void>;
  clearError: () => void;
  setError: (error: string | null) => void;
  /** Those told of each sign-in, registration and sign-out, in the order they came. */
  observers: readonly SessionObserver[];
  /** Adds an observer; answers the call that removes it. */
  observe: (observer: SessionObserver) => () => void;
  /** Back to the first state: stops the retry and forgets the flow state and the observers. */
  reset: () => void;
}

export interface RegisterData {
  firstName: string;
  lastName: string;
  email: string;
  phoneNumber: string;
  password: string;
  kvkkAccepted: true;
  inviteCode?: string;
  workplace?: { orgId: string; unitId?: string };
}

export const TEXT_UNREADABLE_SESSION = "Kayıtlı oturumunuz okunamadı. Lütfen tekrar giriş yapın.";
export const TEXT_KEYCHAIN_NOT_ANSWERING =
  "Sistem anahtar deposu yanıt vermediği için kayıtlı oturumunuz açılamadı. Tekrar giriş yapabilirsiniz.";
/** Sign-in with "Beni hatırla" when the keychain that seals the stored session cannot be reached;
 *  the native detail (the keyring library's own English) stays in the log. */
export const TEXT_KEYCHAIN_SIGN_IN = `${TEXT_KEYRING_UNAVAILABLE}. Oturumunuz bu cihazda saklanamadı; anahtar deposunu açıp tekrar deneyin.`;
export const TEXT_SESSION_FILE_INACCESSIBLE =
  "Oturum dosyasına erişilemiyor (dosya izni ya da disk sorunu). İnternet bağlantısı sorun değil. Nuvak'i yeniden başlatın, sürerse destekle iletişime geçin.";

export const ONLINE_RETRY_MS = 60_000;
export const IO_RETRY_DELAY_MS = 200;
export const TEXT_PROFILE_ANSWER_INCOMPLETE = "Sunucunun profil yanıtı eksik.";
export const TEXT_SIGN_IN_ANSWER_INCOMPLETE = "Sunucunun giriş yanıtı eksik. Tekrar deneyin.";
const TOKEN_FIELDS = ["accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt"] as const;

type TokenLoad =
  | { kind: "ok"; tokens: StoredAuthTokens }
  | { kind: "none" }
  | { kind: "keyring-unavailable"; cls: string }
  | { kind: "io-unavailable"; cls: string }
  | { kind: "unreadable"; cls: string };

const timers: Pick<ClientEnv, "setTimeout" | "clearTimeout" | "setInterval" | "clearInterval"> = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

/** Replaces the timers (tests). */
export function setSessionTimers(next: Partial<typeof timers>): void {
  Object.assign(timers, next);
}

const initial = {
  user: null,
  isInitializing: false,
  isPending: false,
  error: null,
  offline: false,
  sessionFileUnreadable: false,
  hiddenBuiltinIds: [] as string[],
  ioFailures: 0,
  initRunning: false,
  startSettled: false,
  retryTimer: null,
  observers: [] as readonly SessionObserver[],
};

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => timers.setTimeout(resolve, ms));
}

/** What `GET /me` must give: a user object with a text id. */
function meUser(answer: unknown): CloudUser {
  const user = (answer as { user?: unknown } | null)?.user as CloudUser | undefined;
  if (typeof user !== "object" || user === null || typeof user.id !== "string" || !user.id) {
    throw new MalformedAnswerError(TEXT_PROFILE_ANSWER_INCOMPLETE);
  }
  return user;
}

/** What a sign-in or registration must give: the user and the four token texts. */
function signInAnswer(answer: unknown): { user: CloudUser; tokens: StoredAuthTokens } {
  const a = answer as { user?: CloudUser; tokens?: Record<string, unknown> } | null;
  const t = a?.tokens;
  const tokensOk =
    typeof t === "object" && t !== null && TOKEN_FIELDS.every((k) => typeof t[k] === "string" && t[k] !== "");
  if (!tokensOk || typeof a?.user !== "object" || a.user === null || typeof a.user.id !== "string" || !a.user.id) {
    throw new Error(TEXT_SIGN_IN_ANSWER_INCOMPLETE);
  }
  return { user: a.user, tokens: t as unknown as StoredAuthTokens };
}

export const useCloudAuth = create<CloudAuthState>()((set, get) => {
  /** True while nothing replaced or ended the session since `generation` was read. */
  const current = (generation: number) => get().generation === generation;

  /** A new session flow begins: restores and retries that are still running step aside. */
  const nextGeneration = () => {
    set({ generation: get().generation + 1 });
    return get().generation;
  };

  const stopRetry = () => {
    const timer = get().retryTimer;
    if (timer !== null) timers.clearInterval(timer);
    set({ retryTimer: null });
  };

  /** Tells every observer in turn; one that throws is logged, and the others are still told. */
  const announce = (event: SessionEvent) => {
    for (const observer of get().observers) {
      try {
        observer(event);
      } catch (e) {
        ui_log("error", "cloud-auth", `oturum gözlemcisi hata verdi (${event.kind}): ${error_class(e)}`);
      }
    }
  };

  const dropClientSession = () => {
    setTokens(null);
    setPersistHook(null);
  };

  const setTokensForUser = (userId: string, t: StoredAuthTokens, persist: boolean) => {
    setTokens(t, userId);
    if (!persist) {
      setPersistHook(null);
      return;
    }
    setPersistHook(async (next) => {
      try {
        await invoke_logged("cloud_save_tokens", { userId, tokens: next });
        await invoke_logged("cloud_remember_last_user", { userId });
      } catch (e) {
        ui_log("warn", "cloud-auth", `yenilenen token kalıcı yazılamadı (${error_class(e)})`);
      }
    });
  };

  const noteLoad = (r: TokenLoad): TokenLoad => {
    const ioFailures = r.kind === "io-unavailable" ? get().ioFailures + 1 : 0;
    set({ ioFailures, sessionFileUnreadable: ioFailures >= 3 });
    return r;
  };

  const lastUser = async (): Promise<string | null> => {
    try {
      return await startAnswer<string | null>("cloud_get_last_user");
    } catch {
      return null;
    }
  };

  const tokenLoad = async (userId: string): Promise<TokenLoad> => {
    const once = () => invoke_logged<StoredAuthTokens | null>("cloud_load_tokens", { userId });
    let first: unknown;
    try {
      const t = await once();
      return noteLoad(t ? { kind: "ok", tokens: t } : { kind: "none" });
    } catch (e) {
      first = e;
    }
    if (isTokenStoreError(first) && first.kind === "io") {
      await sleep(IO_RETRY_DELAY_MS);
      try {
        const t = await once();
        return noteLoad(t ? { kind: "ok", tokens: t } : { kind: "none" });
      } catch (e) {
        first = e;
        if (isTokenStoreError(e) && e.kind === "io") {
          return noteLoad({ kind: "io-unavailable", cls: `${error_class(e)} (yeniden denendi)` });
        }
      }
    }
    if (isTokenStoreError(first) && first.kind === "keyringUnavailable") {
      return noteLoad({ kind: "keyring-unavailable", cls: error_class(first) });
    }
    return noteLoad({ kind: "unreadable", cls: error_class(first) });
  };

  const builtins = async (): Promise<string[]> => {
    try {
      const answer = await cloud_request<{ items?: { id: string; audienceMatched?: boolean }[] }>("catalog.builtins");
      return (answer?.items ?? []).filter((i) => i.audienceMatched === false).map((i) => i.id);
    } catch {
      return [];
    }
  };

  /** The profile from the cloud and the builtins hidden for it; null when the session changed
   *  meanwhile. */
  const fetchOnline = async (generation: number): Promise<{ user: CloudUser; hidden: string[] } | null> => {
    const user = meUser(await cloud_request("me.get"));
    const hidden = await builtins();
    return current(generation) ? { user, hidden } : null;
  };

  /** The one way into the online state after a restore or a retry. */
  const goOnline = (user: CloudUser, hidden: string[]) => {
    set({ user, offline: false, error: null, hiddenBuiltinIds: hidden, isInitializing: false });
    stopRetry();
    notifySignedInUserChanged();
    void flush_usage_queue(user.id);
  };

  const enterOffline = async (reason: string, generation: number): Promise<boolean> => {
    let profile: { id: string; email: string; firstName: string; lastName: string } | null;
    try {
      const userId = await invoke_logged<string | null>("cloud_get_last_user");
      if (!userId || !current(generation)) return false;
      profile = await invoke_logged("cloud_load_profile", { userId });
      if (!profile || !current(generation)) return false;
    } catch {
      return false;
    }
    ui_log("warn", "cevrimdisi", `çevrimdışı moda geçildi (${reason}); bellekte token ${getTokens() ? "var" : "yok"}`);
    set({
      user: { id: profile.id, email: profile.email, firstName: profile.firstName, lastName: profile.lastName },
      isInitializing: false,
      offline: true,
      error: null,
    });
    stopRetry();
    set({ retryTimer: timers.setInterval(() => void get().retryOnline(), ONLINE_RETRY_MS) });
    return true;
  };

  const backToSignIn = (reason: string, message: string) => {
    ui_log("warn", "cevrimdisi", `çevrimdışından giriş ekranına dönülüyor: ${reason}`);
    dropClientSession();
    stopRetry();
    set({ user: null, offline: false, error: message, sessionFileUnreadable: false, ioFailures: 0 });
  };

  /** Sign-in and registration: the request, then the session kept as `remember` says. */
  const signIn = async (
    op: "auth.login" | "auth.register",
    body: object,
    remember: boolean,
  ): Promise<CloudUser | null> => {
    nextGeneration();
    stopRetry();
    set({ isPending: true, error: null });
    try {
      const { user, tokens } = signInAnswer(await cloud_request(op, body));
      setTokensForUser(user.id, tokens, remember);
      if (remember) {
        try {
          await invoke_logged("cloud_save_tokens", { userId: user.id, tokens });
          await invoke_logged("cloud_remember_last_user", { userId: user.id });
        } catch (e) {
          // Half a session is worse than none: drop what the client holds.
          dropClientSession();
          throw e;
        }
        const profile = {
          id: user.id,
          email: user.email,
          firstName: user.firstName ?? "",
          lastName: user.lastName ?? "",
        };
        await invoke_logged("cloud_save_profile", { userId: user.id, profile }).catch(() => {});
      }
      await invoke_logged("cloud_add_known_email", { email: user.email }).catch(() => {});
      const hidden = await builtins();
      set({ user, isPending: false, hiddenBuiltinIds: hidden, offline: false });
      notifySignedInUserChanged();
      return user;
    } catch (e) {
      const keyring = isTokenStoreError(e) && e.kind === "keyringUnavailable";
      if (keyring) ui_log("warn", "cloud-auth", `oturum saklanamadı (${error_class(e)}): ${e.message}`);
      set({ error: keyring ? TEXT_KEYCHAIN_SIGN_IN : cloud_error_message(e), isPending: false });
      return null;
    }
  };

  return {
    ...initial,
    // The page's entry may already show the sign-in form: nobody signed in last, and the window
    // has left its first loading view. Hydration draws from this first state.
    startSettled: signInFrameShown(),
    generation: 0,

    init: async (address) => {
      // Re-run by the frame on engine readiness changes: it must neither unmount the interface
      // nor switch the signed-in account, and a sign-in in progress wins.
      const s = get();
      if (s.initRunning || s.isPending || s.user !== null) return;
      const generation = s.generation;
      // Only the first run shows the loading view from its start. A re-run leaves the sign-in
      // form in place (and what is being typed into it) unless a saved session is restored.
      const first = !s.startSettled;
      set(first ? { initRunning: true, isInitializing: true, error: null } : { initRunning: true });
      try {
        setBaseUrl(address);
        const userId = await lastUser();
        if (!userId || !current(generation)) return;
        const load = await tokenLoad(userId);
        if (!current(generation)) return;
        if (!first && load.kind === "ok") set({ isInitializing: true, error: null });
        if (load.kind === "keyring-unavailable" || load.kind === "io-unavailable") {
          if (await enterOffline(load.cls, generation)) return;
          if (!current(generation)) return;
          ui_log("warn", "cloud-auth", "token deposu erişilemez, çevrimdışı kimlik yok — giriş ekranı");
          set({ error: load.kind === "io-unavailable" ? TEXT_SESSION_FILE_INACCESSIBLE : TEXT_KEYCHAIN_NOT_ANSWERING });
          return;
        }
        if (load.kind === "unreadable") {
          ui_log("warn", "cloud-auth", `kayıtlı oturum okunamadı (${load.cls}) — giriş ekranı`);
          set({ error: TEXT_UNREADABLE_SESSION });
          return;
        }
        if (load.kind === "none") return;
        if (Date.parse(load.tokens.refreshExpiresAt) < Date.now()) {
          await invoke_logged("cloud_clear_tokens", { userId }).catch(() => {});
          await invoke_logged("cloud_clear_profile", { userId }).catch(() => {});
          await invoke_logged("cloud_clear_last_user").catch(() => {});
          return;
        }
        setTokensForUser(userId, load.tokens, true);
        try {
          const online = await fetchOnline(generation);
          if (online) goOnline(online.user, online.hidden);
        } catch (e) {
          if (!current(generation)) return;
          if (isNetworkError(e) || isServerSide(e)) {
            if (await enterOffline(error_class(e), generation)) return;
            if (!current(generation)) return;
            ui_log(
              "warn",
              "cloud-auth",
              `sunucuya ulaşılamadı (${error_class(e)}), çevrimdışı kimlik yok — giriş ekranı`,
            );
          } else {
            ui_log("warn", "cloud-auth", `açılışta oturum reddedildi (${error_class(e)}) — giriş ekranı`);
          }
          dropClientSession();
          set({ error: cloud_error_message(e) });
        }
      } finally {
        set({ initRunning: false, isInitializing: false, startSettled: true });
      }
    },

    retryOnline: async () => {
      if (!get().offline) return;
      const generation = get().generation;
      const still = () => current(generation) && get().offline;
      if (!getTokens()) {
        const userId = await lastUser();
        if (!still()) return;
        const load: TokenLoad = userId ? await tokenLoad(userId) : { kind: "none" };
        if (!still()) return;
        if (load.kind === "keyring-unavailable" || load.kind === "io-unavailable") return;
        if (load.kind !== "ok" || !userId) {
          const cls = load.kind === "unreadable" ? load.cls : "kayıt yok";
          backToSignIn(`kayıtlı token yeniden okunamadı (${cls})`, TEXT_UNREADABLE_SESSION);
          return;
        }
        setTokensForUser(userId, load.tokens, true);
      }
      try {
        const online = await fetchOnline(generation);
        if (!online || !still()) return;
        goOnline(online.user, online.hidden);
        ui_log("info", "cevrimdisi", "bağlantı geri geldi — çevrimiçi moda dönüldü");
      } catch (e) {
        if (!still()) return;
        if (is_session_rejection(e)) {
          backToSignIn(`oturum reddedildi (${error_class(e)})`, cloud_error_message(e));
        } else if (isClientProtocol(e)) {
          ui_log("warn", "cevrimdisi", `oturum ucu istemci hatası döndü (${error_class(e)}), oturum düşürülmedi`);
        }
      }
    },

    login: async ({ email, password }, remember = true) => {
      const user = await signIn("auth.login", { email, password }, remember);
      if (!user) return false;
      announce({ kind: "signedIn", user, password });
      void flush_usage_queue(user.id);
      return true;
    },

    register: async (data, remember = true) => {
      const user = await signIn("auth.register", data, remember);
      if (!user) return false;
      announce({ kind: "registered", user, password: data.password });
      void flush_usage_queue(user.id);
      return true;
    },

    logout: async () => {
      // First of all: a restore or retry still running must not bring the session back.
      nextGeneration();
      stopRetry();
      const userId = get().user?.id;
      await cloud_request("auth.logout").catch(() => {});
      dropClientSession();
      if (userId) {
        try {
          await invoke_logged("cloud_clear_tokens", { userId });
          await invoke_logged("cloud_clear_last_user");
          await invoke_logged("cloud_clear_profile", { userId });
        } catch {
          // the first failure skips the rest
        }
      }
      // The sign-in form follows at once: it is no first start.
      set({ ...initial, observers: get().observers, startSettled: true });
      notifySignedInUserChanged();
      announce({ kind: "signedOut", userId: userId ?? null });
    },

    refreshBuiltins: async () => {
      if (!getTokens()) return;
      set({ hiddenBuiltinIds: await builtins() });
    },

    observe: (observer) => {
      set({ observers: [...get().observers, observer] });
      return () => set({ observers: get().observers.filter((o) => o !== observer) });
    },

    clearError: () => set({ error: null }),
    setError: (error) => set({ error }),

    reset: () => {
      stopRetry();
      set({ ...initial, generation: get().generation + 1 });
    },
  };
});

// Selector hooks: a component subscribes to the fields it shows, never to the whole store.
export const useCloudUser = () => useCloudAuth((s) => s.user);
export const useCloudOffline = () => useCloudAuth((s) => s.offline);
export const useCloudError = () => useCloudAuth((s) => s.error);
export const useCloudPending = () => useCloudAuth((s) => s.isPending);
export const useCloudInitializing = () => useCloudAuth((s) => s.isInitializing);
export const useSessionFileUnreadable = () => useCloudAuth((s) => s.sessionFileUnreadable);
export const useHiddenBuiltinIds = () => useCloudAuth((s) => s.hiddenBuiltinIds);
/** A user is signed in and has chosen no workplace unit. */
export const useLacksUnit = () =>
  useCloudAuth((s) => {
    const workplace = s.user?.workplace as { unitId?: unknown } | null | undefined;
    return s.user !== null && !workplace?.unitId;
  });

// The usage upload flushes for whoever this store has signed in.
setSignedInUser(() => useCloudAuth.getState().user?.id ?? null);

/** The frame's cloud start: resolve the API address, then restore the session. */
export async function startCloud(): Promise<void> {
  // The first start takes the answers the page asked for early; it alone drops what it left.
  const first = hasStartAnswer("cloud_get_api_url");
  try {
    const r = await resolveApiAddress();
    if ("error" in r) {
      useCloudAuth.getState().setError(r.error);
      return;
    }
    await useCloudAuth.getState().init(r.address);
  } catch (e) {
    console.error("[cloud] init fail:", e);
  } finally {
    // However the start ended, the window leaves its first loading view; a start still running
    // (an earlier call) ends it itself.
    if (!useCloudAuth.getState().initRunning) useCloudAuth.setState({ startSettled: true });
    if (first) dropStartAnswers();
  }
}
