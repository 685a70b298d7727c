// The report's header and fetch-health notice as data: what the frame shows above the sections.
import { format_date_full, sex_text } from "../lib/turkish";
import type { Extras, HealthPart, PatientMeta } from "./records";

// ---- header ---------------------------------------------------------------------------------

export interface HeaderModel {
  name: string;
  room: string;
  ageSex: string;
  unit: string;
  admission: string;
}

export function header_model(meta: PatientMeta, patientName: string | null | undefined): HeaderModel {
  const name = meta.ad.trim() || (patientName ?? "").trim() || "—";
  const room = [meta.oda.trim(), meta.yatak.trim()].filter(Boolean).join("/");
  const ageSex = [meta.yas.trim(), sex_text(meta.cinsiyet)].filter(Boolean).join(" / ");
  return {
    name,
    room,
    ageSex,
    unit: meta.servis.trim(),
    admission: meta.yatis.trim() ? format_date_full(meta.yatis) : "",
  };
}

// ---- fetch health ---------------------------------------------------------------------------

export const PART_NAMES: Record<HealthPart, string> = {
  detay: "Klinik izlem + tanılar",
  warnings: "Uyarılar",
  allergies: "Alerjiler",
  labs: "Lab sonuçları",
  orders: "Order/Tedavi",
  consultations: "Konsültasyon",
  radiology: "Görüntüleme",
};

export interface NoticeModel {
  failed: string[];
  skipped: string[];
  /** Warnings or allergies are missing: a decision could miss a contraindication. */
  danger: boolean;
}

export function notice_model(health: Extras["fetchHealth"]): NoticeModel | null {
  const parts = Object.keys(PART_NAMES) as HealthPart[];
  const failed = parts.filter((p) => health[p] === "failed");
  const skipped = parts.filter((p) => health[p] === "skipped");
  if (failed.length === 0 && skipped.length === 0) return null;
  const missing = [...failed, ...skipped];
  return {
    failed: failed.map((p) => PART_NAMES[p]),
    skipped: skipped.map((p) => PART_NAMES[p]),
    danger: missing.includes("warnings") || missing.includes("allergies"),
  };
}
