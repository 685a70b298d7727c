// The problem report's store: whether its dialog is open, and the client state sent with it.
import { create } from "zustand";
import { useCloudAuth } from "../cloud/sessionStore";
import { useUpdaterStore } from "../updates/updaterStore";
import { useWalletStore } from "../wallet/walletStore";
import { formatLiraPlain } from "../wallet/format";

/** The HBYS session as the report names it. */
export interface HbysSessionView {
  connected: boolean;
  /** The account of the connected session ("manual-session" for the manual one). */
  accountId: string | null;
  lastError: string | null;
}

/** The consultation watch as the report names it. */
export interface ConsultationView {
  /** Milliseconds since the epoch of the last fetch, or null before the first one. */
  lastFetchAt: number | null;
  error: string | null;
  pending: number;
}

export interface ClientStateSources {
  hbys: () => HbysSessionView;
  consultation: () => ConsultationView;
  nightDuty: () => boolean;
  now: () => number;
}

export const MANUAL_SESSION_ID = "manual-session";

// The HBYS session store and the consultation store live with their own screens; they register
// here when they load. Until then the report names them as not connected and not watching.
const defaultSources: ClientStateSources = {
  hbys: () => ({ connected: false, accountId: null, lastError: null }),
  consultation: () => ({ lastFetchAt: null, error: null, pending: 0 }),
  nightDuty: () => false,
  now: () => Date.now(),
};

export interface ProblemReportState {
  isOpen: boolean;
  prefill: string;
  /** Where the client state is read from. */
  sources: ClientStateSources;
  open: (prefill?: string) => void;
  close: () => void;
  /** Closed, and the sources back to none registered. */
  reset: () => void;
}

export const useProblemReportStore = create<ProblemReportState>()((set) => ({
  isOpen: false,
  prefill: "",
  sources: defaultSources,
  open: (prefill = "") => set({ isOpen: true, prefill }),
  close: () => set({ isOpen: false, prefill: "" }),
  reset: () => set({ isOpen: false, prefill: "", sources: defaultSources }),
}));

export function setClientStateSources(next: Partial<ClientStateSources>): void {
  useProblemReportStore.setState((s) => ({ sources: { ...s.sources, ...next } }));
}

export type ClientState = Record<string, string>;

/** What the report says about the application at this moment (Turkish keys, text values). */
export function collect_client_state(): ClientState {
  const { sources } = useProblemReportStore.getState();
  const out: ClientState = {};
  const hbys = sources.hbys();
  if (hbys.connected) out["hbys"] = `bağlı (${hbys.accountId === MANUAL_SESSION_ID ? "manuel" : hbys.accountId})`;
  else out["hbys"] = hbys.lastError ? `kopuk — ${hbys.lastError}` : "bağlı değil";
  out["cloud"] = useCloudAuth.getState().user ? "oturum açık" : "oturum yok";
  const wallet = useWalletStore.getState().wallet;
  if (wallet) out["bakiye"] = formatLiraPlain(wallet.balanceMinor);
  const c = sources.consultation();
  if (c.lastFetchAt !== null) {
    out["konsültasyon"] = c.error
      ? `sorgu hatalı — ${c.error}`
      : `aktif — ${c.pending} bekleyen, son sorgu ${Math.round((sources.now() - c.lastFetchAt) / 1000)}s önce`;
  } else {
    out["konsültasyon"] = "izleme kapalı";
  }
  out["nöbet modu"] = sources.nightDuty() ? "açık" : "kapalı";
  if (useUpdaterStore.getState().available) out["güncelleme"] = "yeni sürüm mevcut, kurulmamış";
  return out;
}
