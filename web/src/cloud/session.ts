// CloudAuthStore: the window's one cloud session. It restores the session from the native store,
// signs in, registers and signs out through the cloud client, and runs offline on the cached
// profile when the cloud or the token file cannot be reached. Tokens never reach web storage.
import { create } from "zustand";
import { invoke_logged } from "../lib/ipc";
import { ui_log } from "../lib/uiLog";
import {
  cloud_request,
  flush_usage_queue,
  getTokens,
  notify_signed_in_user_changed,
  resolve_api_address,
  setBaseUrl,
  setPersistHook,
  setTokens,
  set_signed_in_user,
  type ClientEnv,
  type StoredAuthTokens,
} from "./client";
import {
  cloud_error_message,
  error_class,
  is_client_protocol,
  is_network_error,
  is_server_side,
  is_session_rejection,
  is_token_store_error,
} from "./errors";
import { ensure_key_backup } from "./keyBackup";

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

export interface CloudAuthState {
  user: CloudUser | null;
  isInitializing: boolean;
  isPending: boolean;
  error: string | null;
  offline: boolean;
  sessionFileUnreadable: boolean;
  hiddenBuiltinIds: string[];
  init: (address: string) => Promise<void>;
  retryOnline: () => Promise<void>;
  login: (creds: { email: string; password: string }, remember?: boolean) => Promise<boolean>;
  register: (data: RegisterData, remember?: boolean) => Promise<boolean>;
  logout: () => Promise<void>;
  refreshBuiltins: () => Promise<void>;
  clearError: () => void;
  setError: (error: string | null) => void;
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
export const TEXT_SESSION_FILE_INACCESSIBLE =
  "Oturum dosyasına erişilemiyor (dosya izni ya da disk sorunu). İnternet bağlantısı sorun değil. Nuvak'i yeniden başlatın, sürerse destekle iletişime geçin.";

export const ONLINE_RETRY_MS = 60_000;
export const IO_RETRY_DELAY_MS = 200;
export const KVKK_ACK_PREFIX = "nuvak:kvkk-notice-ack:";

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
let retryTimer: unknown = null;
let ioCount = 0;
let initRunning = false;

export function set_session_timers(next: Partial<typeof timers>): void {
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
};

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => timers.setTimeout(resolve, ms));
}

function stop_retry(): void {
  if (retryTimer !== null) timers.clearInterval(retryTimer);
  retryTimer = null;
}

export const useCloudAuth = create<CloudAuthState>()((set, get) => {
  const setTokensForUser = (userId: string, t: StoredAuthTokens, persist: boolean) => {
    setTokens(t);
    if (persist) {
      setPersistHook(async (next) => {
        try {
          await invoke_logged("cloud_save_tokens", { userId, tokens: next });
          await invoke_logged("cloud_remember_last_user", { userId });
        } catch (e) {
          ui_log("warn", "cloud-auth", `yenilenen token kalıcı yazılamadı (${error_class(e)})`);
        }
      });
    } else {
      setPersistHook(null);
    }
  };

  const note_load = (r: TokenLoad): TokenLoad => {
    ioCount = r.kind === "io-unavailable" ? ioCount + 1 : 0;
    set({ sessionFileUnreadable: ioCount >= 3 });
    return r;
  };

  const tokenLoad = async (userId: string): Promise<TokenLoad> => {
    const once = () => invoke_logged<StoredAuthTokens | null>("cloud_load_tokens", { userId });
    let first: unknown;
    try {
      const t = await once();
      return note_load(t ? { kind: "ok", tokens: t } : { kind: "none" });
    } catch (e) {
      first = e;
    }
    if (is_token_store_error(first) && first.kind === "io") {
      await sleep(IO_RETRY_DELAY_MS);
      try {
        const t = await once();
        return note_load(t ? { kind: "ok", tokens: t } : { kind: "none" });
      } catch (e) {
        first = e;
        if (is_token_store_error(e) && e.kind === "io") {
          return note_load({ kind: "io-unavailable", cls: `${error_class(e)} (yeniden denendi)` });
        }
      }
    }
    if (is_token_store_error(first) && first.kind === "keyringUnavailable") {
      return note_load({ kind: "keyring-unavailable", cls: error_class(first) });
    }
    return note_load({ kind: "unreadable", cls: error_class(first) });
  };

  const builtins = async (): Promise<string[]> => {
    try {
      const answer = await cloud_request<{ items?: { id: string; audienceMatched?: boolean }[] }>("catalog.builtins");
      return (answer?.items ?? []).filter((i) => i.audienceMatched === false).map((i) => i.id);
    } catch {
      return [];
    }
  };

  const enterOffline = async (reason: string): Promise<boolean> => {
    let userId: string | null;
    let profile: { id: string; email: string; firstName: string; lastName: string } | null;
    try {
      userId = await invoke_logged<string | null>("cloud_get_last_user");
      if (!userId) return false;
      profile = await invoke_logged("cloud_load_profile", { userId });
      if (!profile) return false;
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
    stop_retry();
    retryTimer = timers.setInterval(() => void get().retryOnline(), ONLINE_RETRY_MS);
    return true;
  };

  const backToSignIn = (reason: string, message: string) => {
    ui_log("warn", "cevrimdisi", `çevrimdışından giriş ekranına dönülüyor: ${reason}`);
    setTokens(null);
    setPersistHook(null);
    stop_retry();
    ioCount = 0;
    set({ user: null, offline: false, error: message, sessionFileUnreadable: false });
  };

  const signedIn = async (
    answer: { user: CloudUser; tokens: StoredAuthTokens },
    remember: boolean,
  ): Promise<void> => {
    const { user, tokens } = answer;
    setTokensForUser(user.id, tokens, remember);
    if (remember) {
      try {
        await invoke_logged("cloud_save_tokens", { userId: user.id, tokens });
        await invoke_logged("cloud_remember_last_user", { userId: user.id });
      } catch (e) {
        // Half a session is worse than none: drop what the client holds.
        setTokens(null);
        setPersistHook(null);
        throw e;
      }
      const profile = { id: user.id, email: user.email, firstName: user.firstName ?? "", lastName: user.lastName ?? "" };
      await invoke_logged("cloud_save_profile", { userId: user.id, profile }).catch(() => {});
    }
    await invoke_logged("cloud_add_known_email", { email: user.email }).catch(() => {});
    const hidden = await builtins();
    set({ user, isPending: false, hiddenBuiltinIds: hidden, offline: false });
  };

  return {
    ...initial,

    init: async (address) => {
      // Re-run by the frame on engine readiness changes: it must neither unmount the interface
      // nor switch the signed-in account.
      if (initRunning || get().user !== null) return;
      initRunning = true;
      try {
        set({ isInitializing: true, error: null });
        setBaseUrl(address);
        let userId: string | null = null;
        try {
          userId = await invoke_logged<string | null>("cloud_get_last_user");
        } catch {
          userId = null;
        }
        if (!userId) {
          set({ isInitializing: false });
          return;
        }
        const load = await tokenLoad(userId);
        if (load.kind === "keyring-unavailable" || load.kind === "io-unavailable") {
          if (await enterOffline(load.cls)) return;
          ui_log("warn", "cloud-auth", "token deposu erişilemez, çevrimdışı kimlik yok — giriş ekranı");
          set({
            isInitializing: false,
            error: load.kind === "io-unavailable" ? TEXT_SESSION_FILE_INACCESSIBLE : TEXT_KEYCHAIN_NOT_ANSWERING,
          });
          return;
        }
        if (load.kind === "unreadable") {
          ui_log("warn", "cloud-auth", `kayıtlı oturum okunamadı (${load.cls}) — giriş ekranı`);
          set({ isInitializing: false, error: TEXT_UNREADABLE_SESSION });
          return;
        }
        if (load.kind === "none") {
          set({ isInitializing: false });
          return;
        }
        try {
          if (Date.parse(load.tokens.refreshExpiresAt) < Date.now()) {
            await invoke_logged("cloud_clear_tokens", { userId });
            await invoke_logged("cloud_clear_profile", { userId }).catch(() => {});
            await invoke_logged("cloud_clear_last_user").catch(() => {});
            set({ isInitializing: false });
            return;
          }
          setTokensForUser(userId, load.tokens, true);
          const me = await cloud_request<{ user: CloudUser }>("me.get");
          const hidden = await builtins();
          set({ user: me.user, isInitializing: false, offline: false, hiddenBuiltinIds: hidden });
          stop_retry();
          notify_signed_in_user_changed();
          void flush_usage_queue(me.user.id);
        } catch (e) {
          let entered = false;
          if (is_network_error(e) || is_server_side(e)) {
            entered = await enterOffline(error_class(e));
            if (entered) return;
            ui_log("warn", "cloud-auth", `sunucuya ulaşılamadı (${error_class(e)}), çevrimdışı kimlik yok — giriş ekranı`);
          } else {
            ui_log("warn", "cloud-auth", `açılışta oturum reddedildi (${error_class(e)}) — giriş ekranı`);
          }
          setTokens(null);
          setPersistHook(null);
          set({ isInitializing: false, error: cloud_error_message(e) });
        }
      } finally {
        initRunning = false;
      }
    },

    retryOnline: async () => {
      if (!get().offline) return;
      if (!getTokens()) {
        let userId: string | null = null;
        try {
          userId = await invoke_logged<string | null>("cloud_get_last_user");
        } catch {
          userId = null;
        }
        const load: TokenLoad = userId ? await tokenLoad(userId) : { kind: "none" };
        if (load.kind === "keyring-unavailable" || load.kind === "io-unavailable") return;
        if (load.kind !== "ok" || !userId) {
          const cls = load.kind === "unreadable" ? load.cls : "kayıt yok";
          backToSignIn(`kayıtlı token yeniden okunamadı (${cls})`, TEXT_UNREADABLE_SESSION);
          return;
        }
        setTokensForUser(userId, load.tokens, true);
      }
      try {
        const me = await cloud_request<{ user: CloudUser }>("me.get");
        const hidden = await builtins();
        if (!get().offline) return; // signed out meanwhile
        set({ user: me.user, offline: false, error: null, hiddenBuiltinIds: hidden });
        stop_retry();
        ui_log("info", "cevrimdisi", "bağlantı geri geldi — çevrimiçi moda dönüldü");
        notify_signed_in_user_changed();
        void flush_usage_queue(me.user.id);
      } catch (e) {
        if (is_session_rejection(e)) {
          backToSignIn(`oturum reddedildi (${error_class(e)})`, cloud_error_message(e));
        } else if (is_client_protocol(e)) {
          ui_log("warn", "cevrimdisi", `oturum ucu istemci hatası döndü (${error_class(e)}), oturum düşürülmedi`);
        }
      }
    },

    login: async ({ email, password }, remember = true) => {
      set({ isPending: true, error: null });
      let user: CloudUser;
      try {
        const answer = await cloud_request<{ user: CloudUser; tokens: StoredAuthTokens }>("auth.login", { email, password });
        await signedIn(answer, remember);
        user = answer.user;
      } catch (e) {
        set({ error: cloud_error_message(e), isPending: false });
        return false;
      }
      notify_signed_in_user_changed();
      void ensure_key_backup(user.id, password, user.passwordChangedAt ?? null);
      void flush_usage_queue(user.id);
      return true;
    },

    register: async (data, remember = true) => {
      set({ isPending: true, error: null });
      let user: CloudUser;
      try {
        const answer = await cloud_request<{ user: CloudUser; tokens: StoredAuthTokens }>("auth.register", data);
        await signedIn(answer, remember);
        user = answer.user;
      } catch (e) {
        set({ error: cloud_error_message(e), isPending: false });
        return false;
      }
      try {
        localStorage.setItem(KVKK_ACK_PREFIX + user.id, "2");
      } catch {
        // storage full or blocked: the notice shows once more
      }
      notify_signed_in_user_changed();
      await invoke_logged("crypto_provision_master_key", { userId: user.id }).catch((e: unknown) =>
        console.warn("ana anahtar üretilemedi", e));
      void ensure_key_backup(user.id, data.password, null);
      void flush_usage_queue(user.id);
      return true;
    },

    logout: async () => {
      await cloud_request("auth.logout").catch(() => {});
      const userId = get().user?.id;
      if (userId) {
        setPersistHook(null);
        try {
          await invoke_logged("cloud_clear_tokens", { userId });
          await invoke_logged("cloud_clear_last_user");
          await invoke_logged("cloud_clear_profile", { userId });
        } catch {
          // the first failure skips the rest
        }
      }
      setTokens(null);
      stop_retry();
      ioCount = 0;
      set({ ...initial });
      notify_signed_in_user_changed();
    },

    refreshBuiltins: async () => {
      if (!getTokens()) return;
      set({ hiddenBuiltinIds: await builtins() });
    },

    clearError: () => set({ error: null }),
    setError: (error) => set({ error }),
  };
});

// The usage upload flushes for whoever this store has signed in.
set_signed_in_user(() => useCloudAuth.getState().user?.id ?? null);

/** The frame's cloud start: resolve the API address, then restore the session. */
export async function start_cloud(): Promise<void> {
  const r = await resolve_api_address();
  if ("error" in r) {
    useCloudAuth.getState().setError(r.error);
    return;
  }
  await useCloudAuth.getState().init(r.address);
}

/** Back to the first state (tests). */
export function reset_session_for_tests(): void {
  stop_retry();
  ioCount = 0;
  initRunning = false;
  useCloudAuth.setState({ ...initial });
}
