// WalletStore: the signed-in user's balance and recent transactions from the cloud, and the
// local ledger mirror kept in step with the cloud's per-user hash chain.
import { create } from "zustand";
import { cloud_request } from "../cloud/client";
import { useCloudAuth } from "../cloud/sessionStore";
import { invoke_logged } from "../lib/ipc";
import { whenStorageUser } from "../lib/storageUserStore";
import { shell } from "../shell/adapter";
import { currentTurn, forgetAtChange, isLive, isSameDoctor } from "../shell/doctorTurn";

export interface Wallet {
  balanceMinor: number;
  pendingTopUpsMinor: number;
  [key: string]: unknown;
}

export interface WalletTransaction {
  id: string;
  kind: string;
  note?: string | null;
  createdAt: string;
  amountTry: number;
  balanceAfterTry: number;
}

export interface LedgerEntry {
  id: string;
  userId: string;
  kind: string;
  amountMinor: number;
  amountTry: number;
  balanceAfterMinor: number;
  balanceAfterTry: number;
  status: string;
  source: string;
  prevHash: string;
  hash: string;
  signature: string;
  createdAt: string;
  note?: string;
  ibanReference?: string;
  appId?: string;
  actionId?: string;
  confirmedBy?: string;
  confirmedAt?: string;
  [key: string]: unknown;
}

export interface LedgerVerification {
  valid: boolean;
  totalEntries: number;
  brokenAtEntryId?: string;
}

export const WALLET_REFRESH_MS = 300_000;
export const RECENT_COUNT = 5;
export const NOTE_NOT_CONTIGUOUS =
  "[ledger] sunucu zinciri kullanıcı-bazlı bitişik değil (eski sunucu?) — lokal ayna güncellenmedi";
export const NOTE_ARCHIVED = "[ledger] eski cüzdan kopyası arşivlendi: ";

/**
 * A ledger command whose failure never reaches a screen: outside the desktop shell, or when the
 * command fails, the answer is null (a failure leaves a console warning).
 */
export async function invoke_or_null<T>(cmd: string, args: object = {}): Promise<T | null> {
  if (!shell.available) return null;
  try {
    return await invoke_logged<T>(cmd, args);
  } catch (err) {
    console.warn("[ledger] " + cmd + " failed:", err);
    return null;
  }
}

/** True when every entry after the first links to the one before it. */
export function isContiguous(entries: readonly LedgerEntry[]): boolean {
  for (let i = 1; i < entries.length; i++) if (entries[i].prevHash !== entries[i - 1].hash) return false;
  return true;
}

/**
 * The entry as the native side takes it: the lira figures are not stored there and must be whole
 * numbers, which a cloud sending 12.5 would break, so they are recomputed from the minor units.
 */
export function ledgerCopy(entry: LedgerEntry): LedgerEntry {
  return {
    ...entry,
    // "+ 0" turns the -0 of a small debit into 0.
    amountTry: Math.trunc(entry.amountMinor / 100) + 0,
    balanceAfterTry: Math.trunc(entry.balanceAfterMinor / 100) + 0,
  };
}

const same = (a: unknown, b: unknown) => (a ?? null) === (b ?? null);

/**
 * Cloud entries whose stored twin differs in a field outside the hash (status, balance after,
 * confirmation): a top-up first mirrored as pending must follow the cloud once confirmed.
 */
export function statusChanges(cloud: readonly LedgerEntry[], stored: readonly LedgerEntry[]): LedgerEntry[] {
  const byId = new Map<string, LedgerEntry>();
  for (const s of stored) byId.set(s.id, s);
  const out: LedgerEntry[] = [];
  for (const c of cloud) {
    const s = byId.get(c.id);
    if (!s) continue;
    if (
      !same(c.status, s.status) ||
      !same(c.balanceAfterMinor, s.balanceAfterMinor) ||
      !same(c.confirmedBy, s.confirmedBy) ||
      !same(c.confirmedAt, s.confirmedAt)
    )
      out.push(c);
  }
  return out;
}

export interface WalletState {
  wallet: Wallet | null;
  recentTransactions: WalletTransaction[];
  isLoading: boolean;
  error: string | null;
  chainStatus: LedgerVerification | null;
  lastSyncedAt: string | null;
  /** Flow state: a ledger synchronisation runs. */
  syncing: boolean;
  refresh: () => Promise<void>;
  syncLedger: () => Promise<void>;
  resyncLedger: () => Promise<void>;
  /** Back to the first state (also ends the flow state of work still running). */
  clear: () => void;
}

const initial = {
  wallet: null,
  recentTransactions: [] as WalletTransaction[],
  isLoading: false,
  error: null,
  chainStatus: null,
  lastSyncedAt: null,
  syncing: false,
};

const signedInUserId = () => useCloudAuth.getState().user?.id ?? null;

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Work is the doctor's whose turn it began in: what it finds after a change of doctor is not the
// next doctor's, and the change has already emptied the store and ended its flow state.
export const useWalletStore = create<WalletState>()((set, get) => ({
  ...initial,

  refresh: async () => {
    if (get().isLoading) return;
    const turn = currentTurn();
    set({ isLoading: true, error: null });
    try {
      const [wallet, transactions] = await Promise.all([
        cloud_request<Wallet>("me.wallet"),
        cloud_request<{ items?: WalletTransaction[] }>("me.transactions"),
      ]);
      if (!isSameDoctor(turn)) return;
      const items = Array.isArray(transactions?.items) ? transactions.items : [];
      set({ wallet, recentTransactions: items.slice(0, RECENT_COUNT), isLoading: false });
      void get().syncLedger();
    } catch (e) {
      if (!isSameDoctor(turn)) return;
      set({ isLoading: false, error: errorMessage(e) });
    }
  },

  syncLedger: async () => {
    if (get().syncing) return;
    const turn = currentTurn();
    const userId = signedInUserId();
    if (userId === null) return;
    set({ syncing: true });
    try {
      // The mirror is read and written for the doctor the native side serves: not before the
      // sign-in has set them there, and its answers only while it still serves them.
      if (!(await whenStorageUser(userId)) || !isSameDoctor(turn)) return;
      const served = currentTurn();
      if (!isLive(served)) return;
      const last = await invoke_or_null<string>("ledger_last_synced_at", { userId });
      const answer = await cloud_request<{ entries?: unknown }>("me.wallet.ledger");
      if (!isLive(served)) return;
      const entries = (Array.isArray(answer?.entries) ? answer.entries : []) as LedgerEntry[];
      if (!isContiguous(entries)) {
        console.warn(NOTE_NOT_CONTIGUOUS);
        return;
      }
      // Text order is time order for the cloud's ISO times; the newest stored entry comes
      // again and is skipped by the native side.
      const fresh = last === null ? entries : entries.filter((e) => e.createdAt >= last);
      if (fresh.length > 0) await invoke_or_null("ledger_append", { entries: fresh.map(ledgerCopy) });
      const stored = await invoke_or_null<LedgerEntry[]>("ledger_list", { userId });
      for (const changed of statusChanges(entries, stored ?? [])) {
        await invoke_or_null("ledger_update_status", { entry: ledgerCopy(changed) });
      }
      const chainStatus = await invoke_or_null<LedgerVerification>("ledger_verify", { userId });
      const lastSyncedAt = await invoke_or_null<string>("ledger_last_synced_at", { userId });
      if (!isLive(served)) return;
      set({ chainStatus, lastSyncedAt });
    } catch (e) {
      console.warn("[ledger] sync failed:", e);
    } finally {
      // After a change the next doctor's sync may be under way: its flag is not this one's.
      if (isSameDoctor(turn)) set({ syncing: false });
    }
  },

  resyncLedger: async () => {
    const turn = currentTurn();
    const userId = signedInUserId();
    // Only this user's mirror: other users of the machine keep theirs, and with nobody signed
    // in there is no mirror to reset.
    if (userId === null) return;
    if (!(await whenStorageUser(userId)) || !isSameDoctor(turn)) return;
    const served = currentTurn();
    if (!isLive(served)) return;
    const archive = await invoke_or_null<string>("ledger_reset", { userId });
    if (archive) console.info(NOTE_ARCHIVED + archive);
    if (!isLive(served)) return;
    set({ chainStatus: null, lastSyncedAt: null });
    await get().syncLedger();
  },

  clear: () => set(initial),
}));
forgetAtChange(() => useWalletStore.getState().clear());

// Selector hooks: the status bar, account menu, home page and problem report read these.
export const useWallet = () => useWalletStore((s) => s.wallet);
export const useRecentTransactions = () => useWalletStore((s) => s.recentTransactions);
export const useWalletLoading = () => useWalletStore((s) => s.isLoading);
export const useChainStatus = () => useWalletStore((s) => s.chainStatus);

/** The shell's schedule for one signed-in user: a refresh now and every five minutes. Answers
 *  the stop. The change of doctor has emptied the store. */
export function startWalletSchedule(userId: string | null): () => void {
  if (userId === null) return () => {};
  void useWalletStore.getState().refresh();
  const timer = setInterval(() => void useWalletStore.getState().refresh(), WALLET_REFRESH_MS);
  return () => clearInterval(timer);
}
