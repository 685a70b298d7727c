// The marketplace inbox: the packages the makers published for this user, and how many of them
// the user has not seen yet (the sidebar's badge). Seen items are remembered by id and version,
// so a new version of a seen package counts as unseen again.
import { create } from "zustand";
import { cloud_request } from "../cloud/client";
import { storageGet, storageSet, type StorageKey } from "../lib/storage";
import { currentTurn, forgetAtChange, isSameDoctor } from "../shell/doctorTurn";
import { INBOX_TEXTS } from "./texts";

export interface InboxItem {
  id: string;
  version: string;
  name: string;
  description?: string;
  sizeBytes: number;
  minNuvakVersion?: string;
  signerKeyId: string;
}

export const SEEN_KEY: StorageKey = "nuvak:inbox-seen";
export const INBOX_REFRESH_MS = 300_000;

export const itemKey = (item: Pick<InboxItem, "id" | "version">) => `${item.id}@${item.version}`;

/** The seen keys; an unreadable value is an empty set. */
export function readSeen(): Set<string> {
  try {
    const v: unknown = JSON.parse(storageGet("local", SEEN_KEY) ?? "[]");
    return new Set(Array.isArray(v) ? v.filter((k): k is string => typeof k === "string") : []);
  } catch {
    return new Set();
  }
}

const unseen = (items: readonly InboxItem[]) => {
  const seen = readSeen();
  return items.filter((i) => !seen.has(itemKey(i))).length;
};

// The fields the screens read, from whatever the cloud sent.
function asItem(v: unknown): InboxItem | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== "string" || typeof o.version !== "string") return null;
  const text = (x: unknown) => (typeof x === "string" ? x : undefined);
  return {
    id: o.id,
    version: o.version,
    name: text(o.name) ?? o.id,
    description: text(o.description),
    sizeBytes: typeof o.sizeBytes === "number" && Number.isFinite(o.sizeBytes) ? o.sizeBytes : 0,
    minNuvakVersion: text(o.minNuvakVersion),
    signerKeyId: text(o.signerKeyId) ?? "",
  };
}

export interface MarketplaceInboxState {
  items: InboxItem[];
  unseenCount: number;
  loaded: boolean;
  error: string | null;
  refresh(): Promise<void>;
  markAllSeen(): void;
  clear(): void;
  reset(): void;
}

export const useMarketplaceInbox = create<MarketplaceInboxState>()((set, get) => ({
  items: [],
  unseenCount: 0,
  loaded: false,
  error: null,
  async refresh() {
    // The list is the signed-in doctor's: after a change of doctor it is not the next one's.
    const turn = currentTurn();
    try {
      const r = await cloud_request<{ items?: unknown }>("marketplace.list");
      if (!isSameDoctor(turn)) return;
      const items = (Array.isArray(r?.items) ? r.items : []).map(asItem).filter((i): i is InboxItem => i !== null);
      set({ items, unseenCount: unseen(items), loaded: true, error: null });
    } catch {
      if (!isSameDoctor(turn)) return;
      set({ loaded: true, error: INBOX_TEXTS.error });
    }
  },
  markAllSeen() {
    const seen = readSeen();
    for (const i of get().items) seen.add(itemKey(i));
    storageSet("local", SEEN_KEY, JSON.stringify([...seen]));
    set({ unseenCount: 0 });
  },
  clear() {
    set({ items: [], unseenCount: 0, loaded: false, error: null });
  },
  reset() {
    get().clear();
  },
}));
forgetAtChange(() => useMarketplaceInbox.getState().clear());

/** The refresh cycle of the signed-in user: at once and every 5 minutes. The change of doctor has
 *  emptied the list. */
export function startInboxRefresh(userId: string | null): () => void {
  if (userId === null) return () => {};
  void useMarketplaceInbox.getState().refresh();
  const timer = setInterval(() => void useMarketplaceInbox.getState().refresh(), INBOX_REFRESH_MS);
  return () => clearInterval(timer);
}

// ---- versions and sizes ----

function versionParts(v: string): number[] {
  const core = v.split(/[-+]/, 1)[0];
  const pieces = core.split(".");
  return [0, 1, 2].map((i) => {
    const m = /^\d+/.exec(pieces[i] ?? "");
    return m ? Number(m[0]) : 0;
  });
}

/** -1, 0 or 1: the first three numeric pieces, pre-release and build parts ignored. */
export function compareVersions(a: string, b: string): number {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

const ONE_DECIMAL = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** "512 B", "1,5 KB", "2,0 MB" (one decimal, in Turkish form). */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${ONE_DECIMAL.format(bytes / 1024)} KB`;
  return `${ONE_DECIMAL.format(bytes / (1024 * 1024))} MB`;
}
