// A page that sends the user to one tab of the settings asks for it here; the settings page takes
// the request when it opens.
import { create } from "zustand";

export type SettingsTab = "cloud" | "theme" | "update" | "about";

interface SettingsRequestState {
  /** One slot: writing replaces it, the settings page empties it when it opens. */
  requested: SettingsTab | null;
  reset: () => void;
}

export const useSettingsRequest = create<SettingsRequestState>()((set) => ({
  requested: null,
  reset: () => set({ requested: null }),
}));

export function request_settings_tab(tab: SettingsTab): void {
  useSettingsRequest.setState({ requested: tab });
}

/** The requested tab, emptying the slot. */
export function takeRequestedSettingsTab(): string | null {
  const tab = useSettingsRequest.getState().requested;
  useSettingsRequest.setState({ requested: null });
  return tab;
}
