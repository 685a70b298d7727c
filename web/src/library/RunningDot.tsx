// The green dot of a monitoring tool while an HBYS session is open.
import { useAuthStore } from "../hbys/authStore";

/** An HBYS session is open (the session store has a current account). */
export function useHbysSessionOpen(): boolean {
  return useAuthStore((s) => s.currentAccount !== null);
}

export function RunningDot() {
  return <span aria-label="Çalışıyor" title="Hizmet açık" className="h-2 w-2 shrink-0 rounded-full bg-success" />;
}
