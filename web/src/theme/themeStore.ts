// The theme in use: applied to the page and kept in browser storage as it changes.
import { create } from "zustand";
import type { ThemeId } from "../types";
import { applyTheme, readTheme } from "./themes";

export interface ThemeState {
  theme: ThemeId;
  set: (id: ThemeId) => void;
}

export const useThemeStore = create<ThemeState>()((set) => ({
  theme: readTheme(),
  set: (id) => {
    applyTheme(id);
    set({ theme: id });
  },
}));

// Selector hooks: a component subscribes to the fields it uses.
export const useTheme = () => useThemeStore((s) => s.theme);
export const useSetTheme = () => useThemeStore((s) => s.set);
