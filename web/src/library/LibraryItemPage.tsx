import { useCallback, useEffect, useState } from "react";
import { Button } from "../components/Button";
import { FormError } from "../components/Field";
import {
  catalogItems,
  install_catalog_package,
  installedAutomations,
  isRequestOnly,
  type CatalogItem,
  type InstalledAutomation,
} from "../home/runs";
import { loadRunRows, run_automation_id, type RunRow } from "../reports/runRows";
import { errorText } from "../lib/uiLog";
import type { PageId } from "../types";
import { Badge } from "../components/Badge";

const DATE_TIME = new Intl.DateTimeFormat("tr-TR", { dateStyle: "short", timeStyle: "short" });

/** A history row's time in short Turkish form, or the run id when the time is missing. */
export function historyStamp(row: RunRow): string {
  const d = new Date(row.startedAt ?? "");
  return row.startedAt && !Number.isNaN(d.getTime()) ? DATE_TIME.format(d) : row.runId;
}

/** The "Sürüm" line. */
export function versionLine(installed: string | undefined, server: string | undefined): string {
  if (installed) {
    const head = "Kurulu: v" + installed;
    if (!server) return head;
    return server !== installed ? `${head} · Sunucuda: v${server} (güncelleme hazır)` : `${head} · Güncel`;
  }
  return server ? "Sunucudaki sürüm: v" + server : "Sürüm bilgisi yok";
}

interface Loaded {
  installed: InstalledAutomation | undefined;
  item: CatalogItem | undefined;
  rows: RunRow[];
}

async function load(itemId: string): Promise<Loaded> {
  const [installed, items, rows] = await Promise.all([
    installedAutomations(),
    catalogItems().catch(() => [] as CatalogItem[]),
    loadRunRows(),
  ]);
  return {
    installed: installed.find((a) => a.id === itemId),
    item: items.find((i) => i.id === itemId),
    rows: rows.filter((r) => run_automation_id(r) === itemId).slice(0, 5),
  };
}

export function LibraryItemPage({ itemId, onNavigate }: { itemId: string; onNavigate: (page: PageId) => void }) {
  const [loaded, setLoaded] = useState<{ id: string; data: Loaded } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    void load(itemId).then((data) => {
      // An answer for an earlier id or an earlier load is dropped.
      if (live) setLoaded({ id: itemId, data });
    });
    return () => {
      live = false;
    };
  }, [itemId, generation]);

  const install = useCallback(
    async (version: string) => {
      setBusy(true);
      setError(null);
      try {
        await install_catalog_package(itemId, version);
        setGeneration((g) => g + 1);
      } catch (e) {
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    },
    [itemId],
  );

  if (!loaded || loaded.id !== itemId) return <p className="text-sm text-text-muted">Yükleniyor…</p>;
  const { installed, item, rows } = loaded.data;
  if (!installed && !item)
    return (
      <div className="flex flex-col items-start gap-3">
        <p className="text-sm text-text-muted">
          Araç bulunamadı — kaldırılmış veya erişiminiz olmayan bir öğe olabilir.
        </p>
        <Button variant="secondary" onClick={() => onNavigate("library")}>
          Kütüphane'ye dön
        </Button>
      </div>
    );

  const name = installed?.name || item?.name || itemId;
  const description = installed?.description || item?.description || "";
  const installedVersion = installed?.version;
  const serverVersion = item?.version;
  const visit = (installed?.category ?? item?.category) === "vizit";

  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-4">
      <section className="flex flex-col gap-2 rounded-xl border border-border bg-bg p-4 shadow-card">
        <div className="flex items-center gap-2">
          <h2 className="text-lg font-semibold text-text">{name}</h2>
          {installed && installedVersion && <span className="text-xs text-text-muted">v{installedVersion}</span>}
          {visit && <Badge tone="accent">Vizit</Badge>}
        </div>
        <p className="text-sm text-text-muted">{description}</p>
        <div className="flex flex-wrap items-center gap-2 pt-1">
          {installed && visit && (
            <Button variant="secondary" disabled={busy} onClick={() => onNavigate("automations")}>
              Vizitler'de aç
            </Button>
          )}
          {installed && serverVersion && serverVersion !== installedVersion && (
            <Button disabled={busy} onClick={() => void install(serverVersion)}>
              {`Güncelle — v${installedVersion ?? ""} → v${serverVersion}`}
            </Button>
          )}
          {!installed && item && !isRequestOnly(item) && (
            <Button disabled={busy} onClick={() => void install(item.version ?? "")}>
              {busy ? "Kuruluyor…" : "Kur"}
            </Button>
          )}
          {!installed && item && isRequestOnly(item) && (
            <p className="text-sm text-text-muted">Bu araç size özel gönderilir — talep oluşturun.</p>
          )}
        </div>
        <FormError text={error} />
      </section>

      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold text-text">Çalıştırma geçmişi</h3>
        {rows.length === 0 ? (
          <p className="text-sm text-text-muted">Henüz çalıştırma yok.</p>
        ) : (
          rows.map((r) => (
            <button
              key={r.key}
              type="button"
              title="Rapor Vizitler sayfasında açılır"
              onClick={() => onNavigate("automations")}
              className="flex items-center justify-between rounded-lg border border-border bg-bg px-3 py-2 text-left text-sm hover:bg-bg-secondary"
            >
              <span className="text-text">{historyStamp(r)}</span>
              <span className="text-text-muted">
                {r.kind === "artifact" ? `${r.fileCount} dosya` : `${r.patientCount} hasta`}
              </span>
            </button>
          ))
        )}
      </section>

      <section className="flex flex-col gap-1">
        <h3 className="text-sm font-semibold text-text">Sürüm</h3>
        <p className="text-sm text-text-muted">{versionLine(installedVersion, serverVersion)}</p>
      </section>
    </div>
  );
}
