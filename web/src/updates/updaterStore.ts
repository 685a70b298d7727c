// UpdaterStore: the offered update, the checks and the installation with its progress, and the
// pending-changelog key that carries the notes across the restart.
import { create } from "zustand";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { storageGet, storageRemove, storageSet } from "../lib/storage";
import { listen_event, type Unlisten } from "../shell/adapter";
import { events } from "../shell/events";
import type { UpdateProgress } from "../shell/payloads";

export interface UpdateInfo {
  version: string;
  body: string | null;
}

export type { UpdateProgress } from "../shell/payloads";

export const PENDING_CHANGELOG_KEY = "nuvak:pending-changelog";
export const UPDATE_CHECK_MS = 3_600_000;

export interface UpdaterState {
  available: UpdateInfo | null;
  lastCheckedAt: string | null;
  checking: boolean;
  installing: boolean;
  progress: UpdateProgress | null;
  dismissed: boolean;
  error: string | null;
  check: () => Promise<void>;
  install: () => Promise<void>;
  dismissBanner: () => void;
  /** The progress events, heard from the first installation on (it restarts the application). */
  progressSubscription: Promise<Unlisten> | null;
  /** Back to the first state; the progress events are no longer heard. */
  reset: () => void;
}

const initial = {
  available: null,
  lastCheckedAt: null,
  checking: false,
  installing: false,
  progress: null,
  dismissed: false,
  error: null,
};

export const useUpdaterStore = create<UpdaterState>()((set, get) => ({
  ...initial,
  progressSubscription: null,

  check: async () => {
    if (get().checking || get().installing) return;
    set({ checking: true, error: null });
    try {
      const offer = await invoke_logged<UpdateInfo | null>("check_for_update");
      const now = new Date().toISOString();
      if (offer) {
        const held = get().available;
        const dismissed = held !== null && held.version === offer.version ? get().dismissed : false;
        set({ available: offer, dismissed, lastCheckedAt: now, checking: false });
      } else {
        set({ available: null, lastCheckedAt: now, checking: false });
      }
    } catch (e) {
      set({ checking: false, error: errorText(e), lastCheckedAt: new Date().toISOString() });
    }
  },

  install: async () => {
    if (get().installing) return;
    if (get().progressSubscription === null) {
      const subscription = listen_event(events.updaterProgress, (p) => set({ progress: p }));
      set({ progressSubscription: subscription });
      await subscription;
    }
    set({ installing: true, error: null, progress: { downloaded: 0, total: null } });
    const offer = get().available;
    if (offer) storageSet("local", PENDING_CHANGELOG_KEY, JSON.stringify({ version: offer.version, body: offer.body }));
    try {
      await invoke_logged("install_update");
      // On success the application restarts into the new version.
    } catch (e) {
      storageRemove("local", PENDING_CHANGELOG_KEY);
      set({ installing: false, progress: null, error: errorText(e) });
    }
  },

  dismissBanner: () => set({ dismissed: true }),

  reset: () => {
    void get()
      .progressSubscription?.then((unlisten) => unlisten())
      .catch(() => {});
    set({ ...initial, progressSubscription: null });
  },
}));

export const useUpdateAvailable = () => useUpdaterStore((s) => s.available);
export const useUpdateInstalling = () => useUpdaterStore((s) => s.installing);
export const useUpdateProgress = () => useUpdaterStore((s) => s.progress);

/** The frame's schedule: a check now and every hour. Answers the stop. */
export function startUpdateChecks(): () => void {
  void useUpdaterStore.getState().check();
  const timer = setInterval(() => void useUpdaterStore.getState().check(), UPDATE_CHECK_MS);
  return () => clearInterval(timer);
}

const MB_FORMAT = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 1, maximumFractionDigits: 1 });

/** Bytes as megabytes (1024 × 1024) with one decimal, Turkish style: "2,5". */
export function formatMb(bytes: number): string {
  return MB_FORMAT.format(bytes / (1024 * 1024));
}

export const UPDATE_TEXT = {
  heading: "Güncelleme",
  current: "Mevcut sürüm",
  lastCheck: "Son kontrol: ",
  never: "henüz kontrol edilmedi",
  check: "Şimdi kontrol et",
  checking: "Kontrol ediliyor...",
  upToDate: "En güncel sürümü kullanıyorsunuz.",
  available: (v: string) => `Yeni sürüm mevcut: v${v}`,
  install: "Şimdi Güncelle",
  error: (e: string) => `Hata: ${e}`,
  note: "Güncelleme manuel: kontrol açılışta otomatik çalışır, kurulumu siz başlatırsınız. Açık doktor notları otomatik kaydedilir — kurulum sırasında Nuvak kapanıp yeniden açılacaktır.",
  confirmTitle: (v: string) => `Nuvak v${v}'a güncellensin mi?`,
  confirmBody:
    "Güncelleme indirilecek ve Nuvak yeniden başlatılacaktır. Doktor notlarınız otomatik kaydedildi; raporlar ve geçmiş çalıştırmalar korunur. Açık otomasyon varsa durdurulur.",
  confirmCancel: "Vazgeç",
  confirmGo: "Şimdi güncelle",
  downloading: "Güncelleme indiriliyor...",
  preparing: "Güncelleme hazırlanıyor...",
  newVersionDot: "Yeni sürüm var",
  changelogTitle: (v: string) => `v${v} yüklendi`,
  changelogBadge: "Güncel",
  noNotes: "Bu sürüm için ayrıntılı not paylaşılmadı.",
  ok: "Tamam",
} as const;

export interface ProgressView {
  label: string;
  figure: string;
  /** Width of the bar in percent, or null for the pulsing bar of an unknown length. */
  percent: number | null;
}

/** What the progress bar shows for one progress event. */
export function progressView(p: UpdateProgress): ProgressView {
  if (p.total !== null && p.total > 0) {
    const percent = Math.min(100, Math.round((p.downloaded / p.total) * 100));
    return {
      label: UPDATE_TEXT.downloading,
      figure: `${formatMb(p.downloaded)} / ${formatMb(p.total)} MB · %${percent}`,
      percent,
    };
  }
  return { label: UPDATE_TEXT.preparing, figure: `${formatMb(p.downloaded)} MB`, percent: null };
}

/** The short date and time of the last check, or the text for none. */
export function lastCheckText(at: string | null): string {
  if (!at) return UPDATE_TEXT.never;
  return new Date(at).toLocaleString("tr-TR", { dateStyle: "short", timeStyle: "short" });
}

/**
 * The notes to show once after an update: the stored offer when the running version is the one
 * it names. Any other outcome removes the key (null: nothing to show).
 */
export async function takePendingChangelog(appVersion: () => Promise<string>): Promise<UpdateInfo | null> {
  const raw = storageGet("local", PENDING_CHANGELOG_KEY);
  if (raw === null) return null;
  let stored: { version?: unknown; body?: unknown };
  try {
    stored = JSON.parse(raw) as { version?: unknown; body?: unknown };
  } catch {
    stored = {};
  }
  if (typeof stored?.version !== "string") return null;
  let running: string;
  try {
    running = await appVersion();
  } catch {
    storageRemove("local", PENDING_CHANGELOG_KEY);
    return null;
  }
  if (running !== stored.version) {
    storageRemove("local", PENDING_CHANGELOG_KEY);
    return null;
  }
  return { version: stored.version, body: typeof stored.body === "string" ? stored.body : null };
}

/** The notes text: the body, or the fallback when there is none. */
export function notesText(body: string | null | undefined): string {
  return body && body.trim() !== "" ? body : UPDATE_TEXT.noNotes;
}
