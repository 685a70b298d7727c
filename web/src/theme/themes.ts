import { storageGet, storageSet, type StorageKey } from "../lib/storage.ts";
import type { ThemeId } from "../types";

export const THEME_KEY: StorageKey = "nuvak:theme";
export const DEFAULT_THEME: ThemeId = "light";

export interface ThemeInfo {
  id: ThemeId;
  label: string;
  description: string;
  /** background, surface, text, accent */
  preview: [string, string, string, string];
}

export const THEMES: readonly ThemeInfo[] = [
  {
    id: "light",
    label: "Açık",
    description: "Gündüz kullanım, yumuşak gri zemin",
    preview: ["#f8fafc", "#f1f5f9", "#0f172a", "#2563eb"],
  },
  {
    id: "dark",
    label: "Koyu",
    description: "Gece vizit, düşük ışıklı oda",
    preview: ["#020617", "#0f172a", "#f1f5f9", "#60a5fa"],
  },
  {
    id: "high-contrast",
    label: "Yüksek kontrast",
    description: "Projeksiyon, dış mekan",
    preview: ["#000000", "#1a1a1a", "#ffffff", "#fbbf24"],
  },
  {
    id: "reading",
    label: "Okuma",
    description: "Uzun rapor, sıcak ton (Solarized)",
    preview: ["#fdf6e3", "#eee8d5", "#586e75", "#cb4b16"],
  },
];

export function isThemeId(v: unknown): v is ThemeId {
  return THEMES.some((t) => t.id === v);
}

/** The stored theme when it is a known one, else the default. */
export function readTheme(): ThemeId {
  const stored = storageGet("local", THEME_KEY);
  return isThemeId(stored) ? stored : DEFAULT_THEME;
}

/** Selects the theme's colour tokens and remembers the choice. */
export function applyTheme(id: ThemeId): void {
  document.documentElement.setAttribute("data-theme", id);
  storageSet("local", THEME_KEY, id);
}

/** Applies the stored (or default) theme; run before the first render so nothing flashes. */
export function applyStoredTheme(): ThemeId {
  const id = readTheme();
  applyTheme(id);
  return id;
}
