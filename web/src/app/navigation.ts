// The title of each page of the main window.
import { find_module, SECTIONS } from "../lib/modules";
import type { PageId } from "../types";

const FIXED_TITLES: Record<string, string> = {
  home: "Anasayfa",
  library: "Kütüphane",
  help: "Yardım",
  settings: "Ayarlar",
};

export function page_title(page: PageId): string {
  if (Object.hasOwn(FIXED_TITLES, page)) return FIXED_TITLES[page];
  const section = SECTIONS.find((s) => s.id === page);
  if (section) return section.title;
  if (page.startsWith("item:")) return "Araç detayı";
  return find_module(page)?.name ?? "Nuvak";
}
