// The laboratory section as data: the panel tests and their table.
import { date_key, fold } from "../lib/turkish";
import type { Earlier } from "./records";
import { apply_gap_rule, type ResultRow } from "./results";

// ---- panel ----------------------------------------------------------------------------------

export const PANEL = [
  "CRP",
  "WBC",
  "NEU#",
  "LYM#",
  "PLT",
  "Procalcitonin",
  "Kreatinin",
  "e-GFR",
  "ALT",
  "LDH",
] as const;

/** The panel test a result name belongs to, or null. */
export function panel_test(name: string): string | null {
  const n = fold(name.trim());
  for (const t of PANEL) {
    const f = fold(t);
    if (n === f || n.startsWith(f + ",") || n.startsWith(f + " ")) return t;
  }
  return null;
}

// ---- laboratory table -----------------------------------------------------------------------

export interface PanelRow {
  test: string;
  row: ResultRow | null;
  /** Earlier values after the gap rule. */
  earlier: Earlier[];
}

/** One row per panel test, in panel order; null when no panel test is present. */
export function lab_table(rows: readonly ResultRow[]): PanelRow[] | null {
  const out = PANEL.map((test) => {
    let best: ResultRow | null = null;
    for (const r of rows) {
      if (panel_test(r.name) !== test) continue;
      if (!best || date_key(r.tarih) > date_key(best.tarih)) best = r;
    }
    return { test, row: best, earlier: best ? apply_gap_rule(best.tarih, best.earlier) : [] };
  });
  return out.some((r) => r.row) ? out : null;
}
