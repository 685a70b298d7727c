// The strip under the top bar that offers a found update until the doctor puts it off.
import { Button } from "../components/Button";
import { useUpdateAvailable, useUpdateInstalling, useUpdaterStore } from "./updaterStore";

export const BANNER_TEXT = {
  offer: (version: string) => `Yeni sürüm mevcut: v${version}`,
  later: "Sonra",
  details: "Detay",
} as const;

/** `onDetails` leads to the settings page's update tab. */
export function UpdateBanner({ onDetails }: { onDetails: () => void }) {
  const available = useUpdateAvailable();
  const dismissed = useUpdaterStore((s) => s.dismissed);
  const installing = useUpdateInstalling();
  const dismissBanner = useUpdaterStore((s) => s.dismissBanner);
  if (!available || dismissed) return null;
  return (
    <div
      role="region"
      aria-label="Güncelleme duyurusu"
      className="flex items-center gap-3 border-b border-accent bg-accent-tint px-4 py-2 text-sm text-text"
    >
      <p className="flex-1 font-medium">{BANNER_TEXT.offer(available.version)}</p>
      <Button variant="secondary" onClick={dismissBanner}>
        {BANNER_TEXT.later}
      </Button>
      <Button disabled={installing} onClick={onDetails}>
        {BANNER_TEXT.details}
      </Button>
    </div>
  );
}
