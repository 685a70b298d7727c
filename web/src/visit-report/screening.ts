// The screening section as data: antigen and PCR rows and the rectal swabs.
import { fold } from "../lib/turkish";
import type { LabResult } from "./records";
import { group_results, NEGATIVE_RE, normalise_result_text, type ResultRow } from "./results";

export interface RectalSwab {
  name: string;
  date: string;
  result: string;
  tone: "positive" | "negative" | "neutral";
}

export interface ScreeningModel {
  antigen: ResultRow[];
  rectal: RectalSwab[];
}

const RECTAL_SUFFIX = "-Rektal Sürüntü Kültürü";

export function rectal_tone(result: string): RectalSwab["tone"] {
  const f = fold(result);
  if (NEGATIVE_RE.test(f)) return "negative";
  if (["üreme", "üredi", "pozitif", "positive", "+"].some((w) => f.includes(w))) return "positive";
  return "neutral";
}

export function screening_model(screening: readonly LabResult[]): ScreeningModel {
  const antigen: ResultRow[] = [];
  const rectal: RectalSwab[] = [];
  for (const row of group_results(screening)) {
    if (!fold(row.name).includes("rektal")) {
      antigen.push(row);
      continue;
    }
    if (!row.sonuc.trim()) continue;
    rectal.push({
      name: row.name.split(RECTAL_SUFFIX).join("").trim(),
      date: row.tarih,
      result: normalise_result_text(row.sonuc.trim()),
      tone: rectal_tone(row.sonuc),
    });
  }
  return { antigen, rectal };
}

/** An antigen or PCR result text split into its findings. */
export function split_findings(s: string): string[] {
  return s
    .split(/, |;|\//)
    .map((x) => x.trim())
    .filter(Boolean);
}
