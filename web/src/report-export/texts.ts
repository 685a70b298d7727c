// The export's refusals, byte for byte (also read by the end-to-end tests outside a page).
export const EXISTS_TEXT = "Bu adla bir dosya zaten var. Üzerine yazılmadı, başka bir ad seçip yeniden deneyin.";
export const BACKUP_EXISTS_TEXT =
  "Doktor notları yedeği bu adla zaten var. Hiçbir dosya yazılmadı, başka bir ad seçip yeniden deneyin.";
