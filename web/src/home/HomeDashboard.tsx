import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import { useCloudUser, useHiddenBuiltinIds } from "../cloud/sessionStore";
import { request_settings_tab } from "../lib/settingsRequestStore";
import { formatMoney } from "../lib/format";
import { is_hidden_for_user } from "../lib/modules";
import { useStorageUserGeneration } from "../lib/storageUserStore";
import { useUpdateAvailable } from "../updates/updaterStore";
import { useWallet } from "../wallet/walletStore";
import type { PageId } from "../types";
import { loadRunRows, type RunRow } from "../reports/runRows";
import { installedAutomations, quickStart, runRowName, shortStamp, type InstalledAutomation } from "./runs";
import { StatusCards } from "./StatusCards";
import { SummaryCard } from "./SummaryCard";

/** Below this balance (minor units) the home page warns that runs may take the balance negative. */
export const LOW_BALANCE_MINOR = 10_000;

function Attention({ text, action, onClick }: { text: string; action: string; onClick: () => void }) {
  return (
    <div className="flex items-center gap-3 rounded-lg border border-warning bg-warning-tint px-3 py-2">
      <p className="flex-1 text-sm text-text">{"⚠ " + text}</p>
      <Button variant="secondary" onClick={onClick}>
        {action}
      </Button>
    </div>
  );
}

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="text-sm font-semibold text-text">{children}</h3>;
}

export function runRowDetail(row: RunRow): string {
  const count =
    row.kind === "artifact" ? `${row.fileCount} dosya` : row.readable ? `${row.patientCount} hasta` : "okunamadı";
  const stamp = shortStamp(row.startedAt);
  return stamp ? `${count} · ${stamp}` : count;
}

export function HomeDashboard({
  sidecarReady,
  onNavigate,
}: {
  sidecarReady: boolean;
  onNavigate: (page: PageId) => void;
}) {
  const user = useCloudUser();
  const hidden = useHiddenBuiltinIds();
  const wallet = useWallet();
  const update = useUpdateAvailable();
  const [rows, setRows] = useState<RunRow[] | null>(null);
  const [installed, setInstalled] = useState<InstalledAutomation[]>([]);
  // The reports are the storage user's: read again once the native side serves the signed-in one.
  const storageUser = useStorageUserGeneration();

  useEffect(() => {
    if (!sidecarReady) return;
    let live = true;
    void loadRunRows().then((r) => live && setRows(r));
    void installedAutomations().then((a) => live && setInstalled(a));
    return () => {
      live = false;
    };
  }, [sidecarReady, storageUser]);

  const settings = (tab: "cloud" | "update") => {
    request_settings_tab(tab);
    onNavigate("settings");
  };

  const balance = wallet ? wallet.balanceMinor : null;
  const low = balance !== null && balance < LOW_BALANCE_MINOR;
  const firstName = typeof user?.firstName === "string" && user.firstName ? user.firstName : null;
  const quick = quickStart(installed, rows ?? [], (id) => is_hidden_for_user(id, hidden));

  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-6">
      <h2 className="text-xl font-semibold text-text">{firstName ? `Hoşgeldiniz, ${firstName}.` : "Hoşgeldiniz."}</h2>

      <div className="flex flex-wrap gap-3">
        <SummaryCard
          label="Bakiye"
          value={balance === null ? "—" : formatMoney(balance)}
          tone={low ? "warning" : "text"}
          hint="Yükle ›"
          onClick={() => settings("cloud")}
        />
        <StatusCards sidecarReady={sidecarReady} onNavigate={onNavigate} />
      </div>

      {(update || low) && (
        <section aria-label="Dikkat" className="flex flex-col gap-2">
          <Heading>Dikkat</Heading>
          {update && (
            <Attention text={`Yeni sürüm hazır: v${update.version}`} action="Kur" onClick={() => settings("update")} />
          )}
          {low && balance !== null && (
            <Attention
              text={`Bakiye düşük: ${formatMoney(balance)} — çalıştırmalar eksiye düşebilir`}
              action="Yükle"
              onClick={() => settings("cloud")}
            />
          )}
        </section>
      )}

      <section aria-label="Son çalıştırmalar" className="flex flex-col gap-2">
        <Heading>Son çalıştırmalar</Heading>
        {rows === null ? (
          <p className="text-sm text-text-muted">Yükleniyor…</p>
        ) : rows.length === 0 ? (
          <div className="flex flex-col items-start gap-2">
            <p className="text-sm text-text-muted">Henüz çalıştırma yok. Kütüphane'den bir otomasyon kurup başlayın.</p>
            <Button variant="secondary" onClick={() => onNavigate("library")}>
              Kütüphane'yi aç
            </Button>
          </div>
        ) : (
          <>
            {rows.slice(0, 3).map((r) => (
              <button
                key={r.key}
                type="button"
                onClick={() => onNavigate("automations")}
                className="flex items-center justify-between gap-3 rounded-lg border border-border bg-bg px-3 py-2 text-left text-sm hover:bg-bg-secondary"
              >
                <span className="truncate text-text">{runRowName(r, installed)}</span>
                <span className="shrink-0 text-text-muted">{runRowDetail(r)}</span>
              </button>
            ))}
            <div>
              <Button variant="link" onClick={() => onNavigate("automations")}>
                Tüm raporlar →
              </Button>
            </div>
          </>
        )}
      </section>

      {quick.length > 0 && (
        <section aria-label="Hızlı başlat" className="flex flex-col gap-2">
          <Heading>Hızlı başlat</Heading>
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            {quick.map((a) => (
              <button
                key={a.id}
                type="button"
                title={a.description}
                onClick={() => onNavigate(a.page)}
                className="flex items-start gap-3 rounded-xl border border-border bg-bg px-4 py-3 text-left shadow-card hover:bg-bg-secondary"
              >
                <span aria-hidden="true" className="text-accent">
                  ▶
                </span>
                <span className="min-w-0">
                  <span className="block text-sm font-semibold text-text">{a.name}</span>
                  <span className="block truncate text-xs text-text-muted">{a.description}</span>
                </span>
              </button>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
