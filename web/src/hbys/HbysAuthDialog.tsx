// The dialog behind the header's HBYS button: starts a manual login in the engine's browser, or
// closes the open session.
import { useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { invoke_logged } from "../lib/ipc";
import { openAuthPanel, DESKTOP_SELECTOR } from "./authPanel";
import { MANUAL_SESSION, useAuthStore, useHbysSummary } from "./authStore";

export const DIALOG_TEXT = {
  title: "HBYS Yetkilendirme",
  close: "Kapat",
  connected: "Oturum aktif",
  disconnect: "Bağlantıyı Kes",
  explainBefore:
    "Bir tarayıcı penceresi ve küçük bir yoldaş pencere açılır. Tarayıcıda HBYS girişinizi yapın, sonra yoldaş penceredeki",
  explainButton: "Yetkilendir",
  explainAfter: "tuşuna basın. Nuvak oturumu arka plana alır.",
  noteBefore: "7/24 konsültasyon takibi için otomatik giriş (kayıtlı hesap + sessiz yeniden bağlanma)",
  notePlace: "Konsültasyon Bildirimi → Nöbet",
  noteAfter: "ekranından kurulur.",
  open: "Tarayıcıyı Aç",
  engineWaiting: "Engine bekleniyor...",
  noAddress: "HBYS adresi ayarlanmamış. Önce ayarlardan HBYS adresini girin.",
} as const;

/** The configured HBYS address, trimmed; empty when unset or unreadable. */
export async function configuredHbysUrl(): Promise<string> {
  try {
    const section = await invoke_logged<{ url?: unknown } | null>("config_get", { key: "hbys" });
    return section && typeof section.url === "string" ? section.url.trim() : "";
  } catch {
    return "";
  }
}

export function HbysAuthDialog({ sidecarReady, onClose }: { sidecarReady: boolean; onClose: () => void }) {
  const summary = useHbysSummary();
  const storeError = useAuthStore((s) => s.hbysError);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const close = () => {
    useAuthStore.getState().clearHbysError();
    setError(null);
    onClose();
  };

  const openBrowser = async () => {
    setBusy(true);
    setError(null);
    const url = await configuredHbysUrl();
    setBusy(false);
    if (!url) {
      setError(DIALOG_TEXT.noAddress);
      return;
    }
    onClose();
    // The outcome arrives as session events; the dialog is gone by then.
    void openAuthPanel(MANUAL_SESSION, url, DESKTOP_SELECTOR);
  };

  const shownError = error ?? storeError;
  return (
    <Modal onClose={close} size="sm" labelledBy="hbys-auth-title" closeOnEscape={false} closeOnOverlay={false}>
      <div className="mb-4 flex items-start justify-between gap-4">
        <h2 id="hbys-auth-title" className="text-lg font-semibold">
          {DIALOG_TEXT.title}
        </h2>
        <button
          type="button"
          aria-label={DIALOG_TEXT.close}
          onClick={close}
          className="rounded px-1 text-text-muted hover:bg-bg-secondary hover:text-text"
        >
          ✕
        </button>
      </div>
      {summary.connected ? (
        <div className="flex flex-col gap-4">
          <p className="flex items-center gap-2 text-sm font-medium text-success">
            <span aria-hidden="true">●</span>
            {DIALOG_TEXT.connected}
          </p>
          <Button variant="danger" onClick={() => void useAuthStore.getState().disconnectHbys()}>
            {DIALOG_TEXT.disconnect}
          </Button>
        </div>
      ) : (
        <div className="flex flex-col gap-4 text-sm">
          <p>
            {DIALOG_TEXT.explainBefore} <strong>{DIALOG_TEXT.explainButton}</strong> {DIALOG_TEXT.explainAfter}
          </p>
          <p className="rounded-lg bg-bg-secondary p-3 text-xs text-text-muted">
            {DIALOG_TEXT.noteBefore} <strong>{DIALOG_TEXT.notePlace}</strong> {DIALOG_TEXT.noteAfter}
          </p>
          {shownError && (
            <p role="alert" className="text-sm text-danger">
              {shownError}
            </p>
          )}
          <Button disabled={!sidecarReady || busy} onClick={() => void openBrowser()}>
            {sidecarReady ? DIALOG_TEXT.open : DIALOG_TEXT.engineWaiting}
          </Button>
        </div>
      )}
    </Modal>
  );
}
