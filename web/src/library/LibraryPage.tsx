import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { useHiddenBuiltinIds, useLacksUnit } from "../cloud/sessionStore";
import { build_sections, find_module, list_modules, module_registry, tool_visibility } from "../lib/modules";
import {
  catalogItems,
  install_catalog_package,
  installedAutomations,
  isRequestOnly,
  type CatalogItem,
} from "../home/runs";
import { errorText } from "../lib/uiLog";
import type { PageId } from "../types";
import { RequestCard } from "./shared";

/** How long a freshly acquired item stays in the list with its tick. */
export const ACQUIRED_LINGER_MS = 1500;

type Acquire = { state: "running" } | { state: "done" } | { state: "failed"; error: string };

export function LibraryPage({ onNavigate }: { onNavigate: (page: PageId) => void }) {
  const hidden = useHiddenBuiltinIds();
  const lacksUnit = useLacksUnit();
  const [addable, setAddable] = useState<CatalogItem[] | null>(null);
  const [acquire, setAcquire] = useState<Record<string, Acquire>>({});
  const timers = useRef<number[]>([]);

  useEffect(() => {
    let live = true;
    void Promise.all([catalogItems(), installedAutomations()]).then(
      ([items, installed]) => {
        if (!live) return;
        const taken = new Set([...module_registry.map((m) => m.id), ...installed.map((a) => a.id)]);
        setAddable(items.filter((i) => !taken.has(i.id)));
      },
      () => {
        // The catalog could not be read: the list stays "not loaded" until the page opens again.
      },
    );
    const pending = timers.current;
    return () => {
      live = false;
      pending.forEach((t) => window.clearTimeout(t));
    };
  }, []);

  const acquireItem = async (item: CatalogItem) => {
    setAcquire((a) => ({ ...a, [item.id]: { state: "running" } }));
    try {
      await install_catalog_package(item.id, item.version ?? "");
      setAcquire((a) => ({ ...a, [item.id]: { state: "done" } }));
      timers.current.push(
        window.setTimeout(
          () => setAddable((list) => list?.filter((i) => i.id !== item.id) ?? list),
          ACQUIRED_LINGER_MS,
        ),
      );
    } catch (e) {
      setAcquire((a) => ({ ...a, [item.id]: { state: "failed", error: errorText(e) } }));
    }
  };

  const sections = build_sections(list_modules().filter((m) => !m.dev)).filter(
    (s) => s.id !== "section:dev" && s.items.length > 0,
  );

  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-6">
      <div>
        <h2 className="text-xl font-semibold text-text">Kütüphane</h2>
        <p className="text-sm text-text-muted">
          Kurulu araçlarınız ve yakında eklenebilecekler. Size özel gönderilen iş akışları için sol menüdeki “İş
          Akışları”na bakın.
        </p>
      </div>

      {sections.map((s) => (
        <section key={s.id} aria-label={s.title} className="flex flex-col gap-2">
          <h3 className="text-xs font-semibold tracking-wide text-text-muted uppercase">{s.title}</h3>
          {s.items.map((m) => {
            const visibility = tool_visibility(m.id, hidden, lacksUnit);
            return (
              <div
                key={m.id}
                className={`flex items-center gap-3 rounded-xl border border-border bg-bg px-4 py-3 ${
                  visibility === "visible" ? "" : "opacity-60"
                }`}
              >
                <span aria-hidden="true" className="w-6 text-center text-lg">
                  {find_module(m.id)?.icon ?? "•"}
                </span>
                <div className="min-w-0 flex-1">
                  <p className="text-sm font-semibold text-text">{m.label}</p>
                  <p className="truncate text-xs text-text-muted">{find_module(m.id)?.description}</p>
                </div>
                {visibility === "visible" && (
                  <Button variant="secondary" onClick={() => onNavigate(m.id)}>
                    Aç
                  </Button>
                )}
                {visibility !== "visible" && (
                  <span aria-hidden="true" className="text-text-muted">
                    🔒
                  </span>
                )}
                {visibility === "needs-unit" && (
                  <Button
                    variant="link"
                    title="Kullanmak için Ayarlar’dan kurum ve biriminizi seçin"
                    onClick={() => onNavigate("settings")}
                  >
                    Kurum ve birim seçin
                  </Button>
                )}
                {visibility === "wrong-unit" && (
                  <span
                    className="text-xs text-text-muted"
                    title="Bu araç başka bir birim için tanımlı; birim bilginizi Ayarlar’dan güncelleyebilirsiniz."
                  >
                    Bu araç sizin biriminiz için değil
                  </span>
                )}
              </div>
            );
          })}
        </section>
      ))}

      {addable !== null && addable.length > 0 && (
        <section aria-label="Eklenebilecekler" className="flex flex-col gap-2">
          <h3 className="text-xs font-semibold tracking-wide text-text-muted uppercase">Eklenebilecekler</h3>
          {addable.map((item) => {
            const a = acquire[item.id];
            return (
              <div key={item.id} className="flex items-center gap-3 rounded-xl border border-border bg-bg px-4 py-3">
                <div className="min-w-0 flex-1">
                  <button
                    type="button"
                    onClick={() => onNavigate(`item:${item.id}`)}
                    className="text-sm font-semibold text-accent hover:underline"
                  >
                    {item.name}
                  </button>
                  <p className="truncate text-xs text-text-muted">{item.description}</p>
                </div>
                {isRequestOnly(item) ? (
                  <span className="text-xs text-text-muted" title="Bu araç size özel gönderilir — talep oluşturun">
                    Talep ile
                  </span>
                ) : (
                  <>
                    {a?.state === "failed" && (
                      <span className="text-xs text-danger" title={a.error}>
                        Edinilemedi
                      </span>
                    )}
                    <Button
                      variant="secondary"
                      disabled={a?.state === "running" || a?.state === "done"}
                      onClick={() => void acquireItem(item)}
                    >
                      {a?.state === "running" ? "Ediniliyor..." : a?.state === "done" ? "✓ Edinildi" : "Edin"}
                    </Button>
                  </>
                )}
              </div>
            );
          })}
        </section>
      )}

      <RequestCard
        text={
          addable === null
            ? "Araç kataloğu yükleniyor… Sunucuya ulaşılamıyorsa kurulu araçlarınız çalışmaya devam eder; katalog bağlantı gelince görünür."
            : addable.length > 0
              ? "Bu araçların edinim akışı yakında açılıyor. Size özel bir hizmet veya iş akışı gerekiyorsa şimdiden talep oluşturabilirsiniz."
              : "Araç kataloğu yakında burada olacak. Size özel bir hizmet veya iş akışı gerekiyorsa şimdiden talep oluşturabilirsiniz."
        }
        buttons={[{ label: "Özel hizmet / iş akışı talep et" }]}
      />
    </div>
  );
}
