import { useEffect, useRef, useState } from "react";
import { Modal } from "../components/Modal";
import { Button } from "../components/Button";
import { invoke_logged } from "../lib/ipc";
import { storageGet, storageSet, type StorageKey } from "../lib/storage";
import { shell } from "../shell/adapter";

export const TRANSLOCATION_DISMISSED_KEY: StorageKey = "nuvak:apptranslocation-dismissed-session";
export const QUARANTINE_COMMAND = "xattr -dr com.apple.quarantine /Applications/Nuvak.app";
export const COPIED_MS = 2000;

/** The first start-up dialog: shown only when the operating system runs the application from a
 *  temporary copy, until closed for the rest of this window's life. */
export function AppTranslocationWarning({ onDone }: { onDone: () => void }) {
  const [show, setShow] = useState(false);
  const [copied, setCopied] = useState(false);
  const done = useRef(onDone);
  done.current = onDone;
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (storageGet("session", TRANSLOCATION_DISMISSED_KEY) === "1") {
      done.current();
      return;
    }
    let live = true;
    invoke_logged<boolean>("check_app_translocation").then(
      (translocated) => {
        if (!live) return;
        if (translocated === true) setShow(true);
        else done.current();
      },
      () => live && done.current(),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => () => void (copiedTimer.current !== null && clearTimeout(copiedTimer.current)), []);

  if (!show) return null;

  const close = () => {
    storageSet("session", TRANSLOCATION_DISMISSED_KEY, "1");
    setShow(false);
    done.current();
  };
  const copy = () => {
    shell.clipboard.writeText(QUARANTINE_COMMAND).then(
      () => {
        setCopied(true);
        if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };

  return (
    <Modal onClose={close} closeOnOverlay={false} labelledBy="translocation-title" size="lg">
      <h2 id="translocation-title" className="mb-3 text-lg font-semibold">
        ⚠ Uygulama Applications klasörüne taşınmalı
      </h2>
      <div className="flex flex-col gap-3 text-sm">
        <p>
          macOS, Nuvak'i geçici bir klasörde (AppTranslocation) çalıştırıyor. Bu durumda otomatik güncellemeler ve bazı
          yerel ayarlar düzgün çalışmaz. Hasta veriniz korunur ancak uygulama beklendiği gibi davranmayabilir.
        </p>
        <p>
          <strong>Çözüm:</strong> Nuvak'i kapatın, <em>.app</em> dosyasını Applications klasörüne sürükleyin, ardından
          Terminal'de aşağıdaki komutu çalıştırın:
        </p>
        <div className="flex items-center gap-2">
          <code className="flex-1 overflow-x-auto rounded-lg border border-border bg-bg-secondary px-3 py-2 font-mono text-xs whitespace-nowrap select-all">
            {QUARANTINE_COMMAND}
          </code>
          <Button variant="secondary" onClick={copy}>
            {copied ? "✓ Kopyalandı" : "Kopyala"}
          </Button>
        </div>
        <p className="text-text-muted">
          Daha fazla bilgi için Yardım sayfasındaki "macOS kurulum sorunları" bölümüne bakabilirsiniz.
        </p>
      </div>
      <div className="mt-5 flex justify-end">
        <Button onClick={close}>Anladım, kapat</Button>
      </div>
    </Modal>
  );
}
