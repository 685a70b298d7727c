// The diagnoses, warnings and allergies sections' rules.
import { fold } from "../lib/turkish";

export function warnings_mention_allergy(warnings: readonly string[]): boolean {
  return warnings.some((w) => fold(w).includes("alerj"));
}
