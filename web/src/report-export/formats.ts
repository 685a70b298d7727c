// The export formats the dialog offers; each produces the file's text from a request.
import type { ExportRequest } from "./types";

export interface ExportFormat {
  id: string;
  label: string;
  description: string;
  extension: string;
  fileTypeName: string;
  /** The save dialog's purpose in the shell's table (its file type and folder). */
  savePurpose: string;
  offered: boolean;
  produce(request: ExportRequest): Promise<string>;
}

export const HTML_FORMAT_ID = "html";

// The page producer renders React off screen; it is loaded only when an export runs.
export const EXPORT_FORMATS: readonly ExportFormat[] = [
  {
    id: HTML_FORMAT_ID,
    label: "HTML — ekrandaki gibi",
    description: "Tek dosyalık canlı sayfa; akordeonlar ve lab trend dropdown'u tıklanabilir. Tema + CSS + JS gömülü.",
    extension: "html",
    fileTypeName: "HTML sayfası",
    savePurpose: "report-html",
    offered: true,
    produce: async (request) => (await import("./produce")).produceHtml(request),
  },
];

export function exportFormat(id: string): ExportFormat {
  const format = EXPORT_FORMATS.find((f) => f.id === id);
  if (!format) throw new Error(`Bilinmeyen export format'ı: ${id}`);
  return format;
}
