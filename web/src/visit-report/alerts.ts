// The diagnoses, warnings and allergies sections' rules.
import { fold } from "../lib/turkish";

export function warningsMentionAllergy(warnings: readonly string[]): boolean {
  return warnings.some((w) => fold(w).includes("alerj"));
}
