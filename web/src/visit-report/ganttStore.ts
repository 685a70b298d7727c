// Which drugs the timeline shows beyond its defaults, kept across restarts in local storage
// (zustand's persist wrapper: {state, version}).
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { storageGet, storageSet, type StorageKey } from "../lib/storage";
import { toggleDrug, type DrugIdentity, type GanttPrefs } from "./trend";

export const GANTT_KEY: StorageKey = "nuvak.gantt-ilac";

interface GanttStore extends GanttPrefs {
  toggle: (drug: DrugIdentity) => void;
  reset: () => void;
}

const DEFAULTS: GanttPrefs = { hidden: [], shown: [] };

const keys = (v: unknown): string[] | null =>
  Array.isArray(v) && v.every((k) => typeof k === "string") ? (v as string[]) : null;

export const useGanttStore = create<GanttStore>()(
  persist(
    (set) => ({
      ...DEFAULTS,
      toggle: (drug) => set((s) => toggleDrug(drug, { hidden: s.hidden, shown: s.shown })),
      reset: () => set(DEFAULTS),
    }),
    {
      name: GANTT_KEY,
      version: 0,
      storage: createJSONStorage(() => ({
        getItem: (k) => storageGet("local", k as StorageKey),
        setItem: (k, v) => storageSet("local", k as StorageKey, v),
        removeItem: (k) => storageSet("local", k as StorageKey, ""),
      })),
      partialize: (s) => ({ hidden: s.hidden, shown: s.shown }),
      // A stored value of another shape gives the defaults rather than a broken menu.
      merge: (stored, current) => {
        const s = (stored ?? {}) as Partial<Record<keyof GanttPrefs, unknown>>;
        const hidden = keys(s.hidden);
        const shown = keys(s.shown);
        return hidden && shown ? { ...current, hidden, shown } : current;
      },
    },
  ),
);

export const useGanttPrefs = (): GanttPrefs => {
  const hidden = useGanttStore((s) => s.hidden);
  const shown = useGanttStore((s) => s.shown);
  return { hidden, shown };
};
