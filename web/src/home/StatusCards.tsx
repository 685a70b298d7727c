import type { PageId } from "../types";

/** The HBYS, night-duty and consultation cards of the home page's summary strip. */
export function StatusCards(_: { sidecarReady: boolean; onNavigate: (page: PageId) => void }) {
  return null;
}
