// The consultation module's global stores: the list, the watched unit, the tracking settings and
// night duty. The frame, the status bar, the home page and the alarm screens read them too.
import { create } from "zustand";
import { createJSONStorage, persist, type PersistStorage, type StateStorage } from "zustand/middleware";
import { storageGet, storageRemove, storageSet, type StorageKey } from "../lib/storage";
import type { Unlisten } from "../shell/adapter";
import type { ConsultationView } from "./types";
import { forgetAtChange } from "../shell/doctorTurn";

// ---- the list -----------------------------------------------------------------------------------

export interface ConsultationState {
  items: ConsultationView[];
  loading: boolean;
  error: string | null;
  /** Milliseconds since the epoch of the last list the hospital system answered, or null before
   *  the first. */
  lastFetchedAt: number | null;
  /** Stores the list kept on this machine (read at mount, after marking): no query happened, so
   *  neither the query time nor an earlier query error changes. */
  setItems: (items: ConsultationView[]) => void;
  /** Stores a list a fetch or a poll just brought: it is now current, so an earlier error no
   *  longer holds. */
  setFetchedItems: (items: ConsultationView[]) => void;
  setLoading: (loading: boolean) => void;
  setError: (error: string | null) => void;
  clear: () => void;
  /** The doctor left: their list, its query time and error go; the poll's events and steps stay
   *  for the next doctor. */
  forgetDoctor: () => void;
  /** The list events of the native poll: subscribed once per page, however often the module
   *  mounts (it is kept mounted, and a second mount must not log every event twice). */
  events: Promise<Unlisten>[] | null;
  /** The stops and starts of the native poll, one after the other in the order they were asked
   *  for, so a slow stop of an earlier run never lands after the start of the next one. */
  pollChain: Promise<void>;
  /** Queues one step of the poll after every step queued before it. */
  enqueuePoll: (step: () => Promise<void>) => void;
  /** Back to the first state, the events no longer heard. Answers when the steps already queued
   *  have ended. */
  reset: () => Promise<void>;
}

const listInitial = { items: [] as ConsultationView[], loading: false, error: null, lastFetchedAt: null };

export const useConsultationStore = create<ConsultationState>()((set, get) => ({
  ...listInitial,
  events: null,
  pollChain: Promise.resolve(),
  setItems: (items) => set({ items }),
  setFetchedItems: (items) => set({ items, lastFetchedAt: Date.now(), error: null }),
  setLoading: (loading) => set({ loading }),
  setError: (error) => set({ error }),
  clear: () => set({ items: [] }),
  forgetDoctor: () => set(listInitial),
  enqueuePoll: (step) =>
    set({
      pollChain: get()
        .pollChain.then(step)
        .catch(() => {}),
    }),
  reset: () => {
    const { events, pollChain } = get();
    for (const p of events ?? []) void p.then((unlisten) => unlisten()).catch(() => {});
    set({ ...listInitial, events: null, pollChain: Promise.resolve() });
    return pollChain;
  },
}));
forgetAtChange(() => useConsultationStore.getState().forgetDoctor());

/** Requests still waiting for an answer; accepted and cancelled ones are listed but not counted. */
export function pendingCount(items: readonly ConsultationView[]): number {
  let n = 0;
  for (const c of items) if (c.status === "pending") n++;
  return n;
}

// ---- the watched unit ---------------------------------------------------------------------------

/** The one unit the module watches; fixed, no setter. */
export const UNIT_SELECTION = Object.freeze({ birimId: 1529, birimAdi: "Enfeksiyon Hast. Konsültasyon" });

// ---- persisted settings -------------------------------------------------------------------------

function localStore(): PersistStorage<unknown> | undefined {
  const area: StateStorage = {
    getItem: (k) => storageGet("local", k as StorageKey),
    setItem: (k, v) => storageSet("local", k as StorageKey, v),
    removeItem: (k) => storageRemove("local", k as StorageKey),
  };
  return createJSONStorage(() => area);
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

export const TRACKER_KEY: StorageKey = "nuvak.consultation-tracker";
export const NIGHT_DUTY_KEY: StorageKey = "nuvak.night-duty";

export const MIN_INTERVAL_SECS = 15;
export const MAX_INTERVAL_SECS = 600;
export const DEFAULT_INTERVAL_SECS = 60;

/** What the interval setter stores: whole seconds within 15..600; 60 for nothing usable. */
export function clampInterval(x: number): number {
  const r = Math.round(x);
  if (!Number.isFinite(r) || r === 0) return DEFAULT_INTERVAL_SECS;
  return Math.min(MAX_INTERVAL_SECS, Math.max(MIN_INTERVAL_SECS, r));
}

export interface TrackerSettingsState {
  enabled: boolean;
  intervalSecs: number;
  setEnabled: (enabled: boolean) => void;
  setIntervalSecs: (secs: number) => void;
  reset: () => void;
}

const trackerDefaults = { enabled: true, intervalSecs: DEFAULT_INTERVAL_SECS };

export const useTrackerSettings = create<TrackerSettingsState>()(
  persist(
    (set) => ({
      ...trackerDefaults,
      setEnabled: (enabled) => set({ enabled }),
      setIntervalSecs: (secs) => set({ intervalSecs: clampInterval(secs) }),
      reset: () => set(trackerDefaults),
    }),
    {
      name: TRACKER_KEY,
      version: 0,
      storage: localStore() as PersistStorage<Pick<TrackerSettingsState, "enabled" | "intervalSecs">>,
      partialize: (s) => ({ enabled: s.enabled, intervalSecs: s.intervalSecs }),
      // A stored value of another shape keeps the defaults of the fields it spoils. An older
      // stored interval is kept as it is: the native side raises anything too short.
      merge: (stored, current) => {
        const s = isRecord(stored) ? stored : {};
        return {
          ...current,
          enabled: typeof s.enabled === "boolean" ? s.enabled : current.enabled,
          intervalSecs:
            typeof s.intervalSecs === "number" && Number.isFinite(s.intervalSecs) && s.intervalSecs > 0
              ? s.intervalSecs
              : current.intervalSecs,
        };
      },
    },
  ),
);

export const useTrackingEnabled = () => useTrackerSettings((s) => s.enabled);
export const useIntervalSecs = () => useTrackerSettings((s) => s.intervalSecs);

/** The key under which one doctor's night-duty switch is kept. */
export const nightDutyKey = (userId: string): StorageKey => `${NIGHT_DUTY_KEY}:${userId}`;

type StoredNightDuty = Pick<NightDutyState, "enabled">;

/** The stored switch of a value of another shape is off. */
const nightDutyOf = (stored: unknown): boolean | null =>
  isRecord(stored) && typeof stored.enabled === "boolean" ? stored.enabled : null;

/**
 * Night duty is each doctor's own: on a shared PC one doctor's switch must neither switch off
 * another's (who would silently lose the start-up login and the night alarms) nor switch it on.
 * The store serves the signed-in doctor's switch; with nobody signed in it is off and nothing is
 * kept.
 */
export interface NightDutyState {
  /** The doctor whose switch this is; null while nobody is signed in. */
  userId: string | null;
  enabled: boolean;
  setEnabled: (enabled: boolean) => void;
  /** Serves `userId`'s switch from now on, as that doctor left it (off when never set). The
   *  switch of the doctor who left stays stored as they left it. */
  forDoctor: (userId: string | null) => void;
  /** Nobody's switch: off, nothing stored touched. */
  reset: () => void;
}

const nightDutyInitial = { userId: null, enabled: false };

/** The browser storage of the switches: a switch is written only under the key of the doctor the
 *  store serves, so neither a change of doctor nor nobody signed in ever writes one. */
function nightDutyStorage(): PersistStorage<StoredNightDuty> | undefined {
  const local = localStore() as PersistStorage<StoredNightDuty> | undefined;
  if (!local) return undefined;
  return {
    getItem: (name) => local.getItem(name),
    removeItem: (name) => local.removeItem(name),
    setItem: (name, value) => {
      const { userId } = useNightDutySettings.getState();
      if (userId !== null && name === nightDutyKey(userId)) return local.setItem(name, value);
    },
  };
}

/** The one device-wide switch of earlier versions, removed as it is read. */
function takeDeviceNightDuty(): boolean | null {
  const text = storageGet("local", NIGHT_DUTY_KEY);
  if (text === null) return null;
  storageRemove("local", NIGHT_DUTY_KEY);
  try {
    const stored: unknown = JSON.parse(text);
    return isRecord(stored) ? nightDutyOf(stored.state) : null;
  } catch {
    return null;
  }
}

export const useNightDutySettings = create<NightDutyState>()(
  persist(
    (set, get, api) => ({
      ...nightDutyInitial,
      setEnabled: (enabled) => set({ enabled }),
      forDoctor: (userId) => {
        if (userId === get().userId) return;
        // The one device value of earlier versions goes to the first doctor served after the
        // update (the one whose saved session opens the window), and to nobody else.
        const legacy = userId === null ? null : takeDeviceNightDuty();
        // Nobody's key, which is never written, until the next doctor's switch has been read.
        api.persist.setOptions({ name: NIGHT_DUTY_KEY });
        set({ userId, enabled: legacy ?? false });
        if (userId === null) return;
        api.persist.setOptions({ name: nightDutyKey(userId) });
        // The doctor's own stored switch, when there is one, wins over the device value.
        void api.persist.rehydrate();
        if (legacy !== null) set({ enabled: get().enabled });
      },
      reset: () => {
        api.persist.setOptions({ name: NIGHT_DUTY_KEY });
        set(nightDutyInitial);
      },
    }),
    {
      name: NIGHT_DUTY_KEY,
      version: 0,
      storage: nightDutyStorage(),
      // Read for a doctor once one is served.
      skipHydration: true,
      partialize: (s) => ({ enabled: s.enabled }),
      merge: (stored, current) => ({ ...current, enabled: nightDutyOf(stored) ?? current.enabled }),
    },
  ),
);

export const useNightDutyEnabled = () => useNightDutySettings((s) => s.enabled);
