// The imaging section as data: records by modality and sub-type.
import { fold } from "../lib/turkish";
import type { Radiology } from "./records";

export const MODALITIES = [
  ["BT", "BT"],
  ["MR", "MR"],
  ["PET-BT", "PET-BT"],
  ["US", "USG"],
  ["TEE", "TEE"],
  ["BRONKOSKOPI", "Bronkoskopi"],
  ["ENDOSKOPI", "Endoskopi"],
] as const;

export interface ImagingGroup {
  modality: string;
  label: string;
  records: Radiology[];
  /** Sub-type groups, only when there are several. */
  subGroups: { altTip: string; records: Radiology[] }[] | null;
}

function modalityOf(m: string): string | null {
  const f = fold(m.trim());
  const id = f === "usg" ? "us" : f;
  return MODALITIES.find(([k]) => fold(k) === id)?.[0] ?? null;
}

export function imagingModel(list: readonly Radiology[]): { groups: ImagingGroup[]; summary: string } {
  const groups: ImagingGroup[] = [];
  for (const [id, label] of MODALITIES) {
    const records = list.filter((r) => modalityOf(r.modalite) === id);
    if (records.length === 0) continue;
    const subs = new Map<string, Radiology[]>();
    for (const r of records) {
      const k = r.altTip.trim() || "(Genel)";
      subs.set(k, [...(subs.get(k) ?? []), r]);
    }
    groups.push({
      modality: id,
      label,
      records,
      subGroups: subs.size > 1 ? [...subs].map(([altTip, records]) => ({ altTip, records })) : null,
    });
  }
  return { groups, summary: groups.map((g) => `${g.records.length} ${g.label}`).join(", ") };
}

export function examName(s: string): string {
  const chars = Array.from(s);
  return chars.length > 40 ? chars.slice(0, 37).join("") + "..." : s;
}
