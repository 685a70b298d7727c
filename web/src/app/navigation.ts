// Page ids and their titles.
import type { PageId } from "../types";

const FIXED_TITLES: Record<string, string> = {
  home: "Anasayfa",
  library: "Kütüphane",
  help: "Yardım",
  settings: "Ayarlar",
};

export function page_title(page: PageId): string {
  return Object.hasOwn(FIXED_TITLES, page) ? FIXED_TITLES[page] : "Nuvak";
}
