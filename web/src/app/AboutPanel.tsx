import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import { invoke_logged } from "../lib/ipc";
import { shell } from "../shell/adapter";
import { FeedbackDialog } from "../support/FeedbackDialog";
import { useProblemReportStore } from "../support/problemReport";
import { Badge } from "../components/Badge";

export const HIGHLIGHTS = [
  "Hematoloji ve yoğun bakım için vizit otomasyonları",
  "Birden fazla servise bakan hekim için birim bazlı raporlama",
  "Her hasta için kalıcı doktor notu — otomatik kayıt",
  "HTML olarak dışa aktarma + notların yedeği",
  "Per-otomasyon ücretlendirme — kullandığın kadar öde",
  "macOS desteği (Apple Silicon)",
] as const;

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
}

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 rounded-xl border border-border bg-bg-secondary p-4 text-sm text-text-muted">
      {title && <h3 className="text-sm font-semibold text-text">{title}</h3>}
      {children}
    </section>
  );
}

/** The "Hakkında" tab: what the program is, its version, the data folder and the log folder. */
export function AboutPanel() {
  const [version, setVersion] = useState("");
  const [dataDir, setDataDir] = useState("");
  const [feedbackOpen, setFeedbackOpen] = useState(false);

  useEffect(() => {
    let live = true;
    shell.appVersion().then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => live && setVersion(""),
    );
    invoke_logged<string>("storage_data_dir_path").then(
      (p) => live && setDataDir(typeof p === "string" ? p : ""),
      () => live && setDataDir(""),
    );
    return () => {
      live = false;
    };
  }, []);

  const open = (cmd: string, failure: string) => {
    invoke_logged(cmd).catch((e: unknown) => window.alert(failure + errorText(e)));
  };

  return (
    <div className="flex flex-col gap-4">
      <h2 className="text-lg font-semibold text-text">Hakkında</h2>
      <Card>
        <div className="flex items-center gap-3">
          <span
            aria-hidden="true"
            className="flex h-11 w-11 items-center justify-center rounded-xl bg-accent text-xl font-bold text-on-accent"
          >
            N
          </span>
          <span className="text-2xl font-bold text-text">Nuvak</span>
          {version && <Badge tone="outline">v{version}</Badge>}
          <Badge tone="warning" className="font-semibold">
            Beta
          </Badge>
        </div>
        <p className="text-text">Hekim için tasarlanmış yerel bir masaüstü uygulaması.</p>
        <p className="text-xs">
          Klinik vizit raporları, doktor notları ve konsültasyon takibi gibi günlük hekim işlerini hızlandırmak üzere
          geliştirildi. Hasta verisi yalnızca yerel bilgisayarda tutulur, sunucuya gönderilmez. Tedavi veya klinik karar
          üretmez — yardımcı bir araçtır.
        </p>
        <p className="text-xs text-text-subtle">
          Geliştirme aşamasındadır. Geri bildirimleriniz için aşağıdan iletişime geçin.
        </p>
      </Card>
      <Card title="Bu sürümde öne çıkan">
        <ul className="list-disc pl-5">
          {HIGHLIGHTS.map((h) => (
            <li key={h}>{h}</li>
          ))}
        </ul>
      </Card>
      <Card title="İletişim ve destek">
        <p>
          Sorun yaşadığınızda log dosyalarıyla birlikte rapor gönderebilir veya genel bir geri bildirim iletebilirsiniz.
        </p>
        {/* The two messages side by side on wide windows, stacked on narrow ones; the log folder
            below them across the card. */}
        <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
          <Button title="Hata raporu + log dosyaları" onClick={() => useProblemReportStore.getState().open()}>
            ⚠ Sorun bildir
          </Button>
          <Button variant="secondary" title="Genel öneri / geri bildirim" onClick={() => setFeedbackOpen(true)}>
            ✉ Bize yazın
          </Button>
          <Button
            variant="secondary"
            className="sm:col-span-2"
            onClick={() => open("diagnostic_open_log_dir", "Log dizini açılamadı: ")}
          >
            Log dizinini aç
          </Button>
        </div>
        {feedbackOpen && <FeedbackDialog onClose={() => setFeedbackOpen(false)} />}
      </Card>
      <Card title="Veri klasörü">
        <p>
          Hastalar, raporlar ve notlarınız bu klasörde tutulur. Nuvak'i kaldırıp yeniden kursanız bile bu klasör
          silinmez; istenirse yedek olarak kopyalanabilir.
        </p>
        {dataDir && (
          <code className="rounded-lg border border-border bg-bg px-2 py-1 font-mono text-xs break-all text-text">
            {dataDir}
          </code>
        )}
        <Button variant="secondary" onClick={() => open("storage_open_data_dir", "Veri klasörü açılamadı: ")}>
          Veri klasörünü aç
        </Button>
      </Card>
    </div>
  );
}
