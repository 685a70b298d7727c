// The past runs under an automation list: sealed reports open in the viewer, output folders in
// their dialog. Reloaded on refresh and when a run ends.
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { useStorageUserGeneration } from "../lib/storageUserStore";
import { loadRunRows } from "./runRows";
import { LocalDataApi } from "../lib/localData";
import { engineEvents } from "../shell/events";
import { useShellEvent } from "../shell/useShellEvent";
import { ArtifactRunDialog } from "./ArtifactRunDialog";
import { fileCountText, formatRunTime, type ArtifactEntry, type RunEntry } from "./model";
import { openReportWindow } from "./reportWindow";
import { RunReportViewer } from "./RunReportViewer";
import { Badge } from "../components/Badge";

export const PANEL_TEXT = {
  title: "Raporlar ve çıktılar",
  refreshHint: "Yenile",
  refreshLabel: "Listeyi yenile",
  emptyLine: "Henüz rapor veya çıktı yok — otomasyon çalıştırınca burada listelenir.",
  loading: "Yükleniyor...",
  emptyOpen: "Henüz rapor veya çıktı yok. Otomasyon çalıştırınca burada görünecek.",
  cancelled: "yarıda kesildi",
  unreadable: "okunamadı",
  unreadableHint:
    "Bu rapor açılamıyor — farklı bir kullanıcı hesabının anahtarıyla kaydedilmiş olabilir. Silebilir veya ilgili hesapla giriş yapıp açabilirsiniz.",
  reportHint: (name: string, time: string, patients: number) => `${name} · ${time} · ${patients} hasta — raporu aç`,
  deleteHint: "Sil",
  deleteLabel: "Raporu sil",
  confirm: "Silinsin?",
  yes: "Evet",
  no: "Hayır",
  deleteFailed: (e: unknown) => `Rapor silinemedi: ${e}`,
  windowFailed: (e: unknown) => `Yeni pencere açılamadı: ${e}`,
} as const;

const TERMINAL = new Set(["completed", "failed", "cancelled"]);

// Fixed columns, so that times and counts line up from row to row whatever the badges.
const TIME_COLUMN = "w-32 shrink-0 text-right text-xs tabular-nums text-text-muted";
const COUNT_COLUMN = "w-24 shrink-0 text-right text-xs text-text-muted";
const ACTION_COLUMN = "w-6 shrink-0 text-center";

export interface ReportsPanelProps {
  runFilter: (entry: { automationId: string; category?: string | null }) => boolean;
  displayName: (automationId: string) => string;
}

export function ReportsPanel({ runFilter, displayName }: ReportsPanelProps) {
  const [open, setOpen] = useState(true);
  const [entries, setEntries] = useState<RunEntry[]>([]);
  const [loading, setLoading] = useState(false);
  // Each change that leaves the list stale asks for a new reading by a number of its own, so two
  // changes close together (a run's end while a reading is on its way) never fold into none. The
  // list is loaded once per reading asked for: a list whose sources are both empty is not read
  // again and again, and reopening the panel reads it only when something changed meanwhile.
  const [wanted, setWanted] = useState(0);
  const [listed, setListed] = useState<number | null>(null);
  const loaded = listed === wanted;
  const [confirming, setConfirming] = useState<string | null>(null);
  const [folder, setFolder] = useState<ArtifactEntry | null>(null);
  const [viewing, setViewing] = useState<string | null>(null);
  const [fullScreen, setFullScreen] = useState(false);
  const filter = useRef(runFilter);
  filter.current = runFilter;

  useEffect(() => {
    if (!open || listed === wanted) return;
    // A reading overtaken by a newer one, or by the panel closing, is dropped.
    let current = true;
    setLoading(true);
    void loadRunRows().then((runs) => {
      if (!current) return;
      setEntries(runs.filter((e) => filter.current(e)));
      setListed(wanted);
      setLoading(false);
    });
    return () => {
      current = false;
      setLoading(false);
    };
  }, [open, wanted, listed]);

  /** The list no longer holds: reloaded when open, emptied (loaded at the next opening) when not. */
  const stale = useCallback(() => {
    if (!open) setEntries([]);
    setWanted((n) => n + 1);
  }, [open]);

  useShellEvent(engineEvents.automationLifecycle, (p) => {
    if (!p || typeof p.phase !== "string" || !TERMINAL.has(p.phase)) return;
    stale();
  });

  // The panel mounts with the module at start, before the frame has told the native side whose
  // reports to serve: what it read then was nobody's list.
  const storageUser = useStorageUserGeneration();
  const listedFor = useRef(storageUser);
  useEffect(() => {
    if (listedFor.current === storageUser) return;
    listedFor.current = storageUser;
    stale();
  }, [storageUser, stale]);

  const remove = async (runId: string) => {
    setConfirming(null);
    try {
      await LocalDataApi.runDelete(runId);
      setEntries((list) => list.filter((e) => !(e.kind === "report" && e.runId === runId)));
    } catch (e) {
      window.alert(PANEL_TEXT.deleteFailed(e));
    }
  };

  const toWindow = async (runId: string) => {
    const entry = entries.find((e) => e.kind === "report" && e.runId === runId);
    try {
      await openReportWindow(runId, displayName(entry?.automationId ?? ""), entry ? entry.startedAt : undefined);
      setViewing(null);
    } catch (e) {
      window.alert(PANEL_TEXT.windowFailed(e));
    }
  };

  const dialogs = (
    <>
      {folder && (
        <ArtifactRunDialog entry={folder} name={displayName(folder.automationId)} onClose={() => setFolder(null)} />
      )}
      {viewing && (
        <Modal onClose={() => {}} closeOnEscape={false} closeOnOverlay={false} size="2xl" bare ariaLabel="Rapor">
          <div
            className={
              fullScreen ? "fixed inset-0 flex bg-bg" : "flex h-[85vh] w-full overflow-hidden rounded-xl bg-bg"
            }
            data-report-modal=""
          >
            <RunReportViewer
              runId={viewing}
              mode="modal"
              fullScreen={fullScreen}
              onToggleFullScreen={() => setFullScreen((f) => !f)}
              onOpenWindow={() => void toWindow(viewing)}
              onClose={() => setViewing(null)}
            />
          </div>
        </Modal>
      )}
    </>
  );

  if (loaded && !loading && entries.length === 0) {
    return (
      <section
        className="rounded-xl border border-border bg-bg px-4 py-2 text-sm text-text-muted"
        data-reports-panel=""
      >
        <span className="font-semibold text-text">{PANEL_TEXT.title}</span> · {PANEL_TEXT.emptyLine}
        {dialogs}
      </section>
    );
  }

  return (
    <section className="rounded-xl border border-border bg-bg" data-reports-panel="">
      <div className="flex items-center gap-2 px-4 py-2">
        <button
          type="button"
          className="flex flex-1 items-center gap-2 text-left font-semibold"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          <span aria-hidden="true">{open ? "▾" : "▸"}</span>
          {PANEL_TEXT.title}
          <Badge>{entries.length}</Badge>
        </button>
        {open && (
          <Button
            variant="secondary"
            className="!px-2 !py-1"
            title={PANEL_TEXT.refreshHint}
            aria-label={PANEL_TEXT.refreshLabel}
            disabled={loading}
            onClick={() => setWanted((n) => n + 1)}
          >
            ↻
          </Button>
        )}
      </div>
      {open && (
        <div className="border-t border-border px-2 py-2 text-sm">
          {entries.length === 0 ? (
            <p className="px-2 py-1 text-text-muted">{loading ? PANEL_TEXT.loading : PANEL_TEXT.emptyOpen}</p>
          ) : (
            <ul className="flex flex-col">
              {entries.map((e) => (
                <li
                  key={e.key}
                  className="flex items-center gap-2 rounded-lg px-2 py-1 hover:bg-bg-secondary"
                  data-run-entry={e.key}
                >
                  {e.kind === "artifact" ? (
                    <>
                      <button
                        type="button"
                        className="flex min-w-0 flex-1 items-center gap-3 text-left"
                        title={e.dir}
                        onClick={() => setFolder(e)}
                      >
                        <span className="flex min-w-0 flex-1 items-center gap-2">
                          <span className="truncate font-medium">{displayName(e.automationId)}</span>
                          {e.status === "cancelled" && (
                            <Badge tone="warning" className="shrink-0">
                              {PANEL_TEXT.cancelled}
                            </Badge>
                          )}
                        </span>
                        <span className={TIME_COLUMN}>{formatRunTime(e.startedAt)}</span>
                        <span className={COUNT_COLUMN}>{fileCountText(e.fileCount, e.fileCountTruncated)}</span>
                      </button>
                      {/* Output folders have no delete: the empty slot keeps the columns in line. */}
                      <span className={ACTION_COLUMN} aria-hidden="true" />
                    </>
                  ) : (
                    <>
                      <button
                        type="button"
                        className={`flex min-w-0 flex-1 items-center gap-3 text-left ${e.readable ? "" : "cursor-not-allowed opacity-70"}`}
                        title={
                          e.readable
                            ? PANEL_TEXT.reportHint(
                                displayName(e.automationId),
                                formatRunTime(e.startedAt),
                                e.patientCount,
                              )
                            : PANEL_TEXT.unreadableHint
                        }
                        aria-disabled={!e.readable}
                        onClick={() => e.readable && setViewing(e.runId)}
                      >
                        <span className="min-w-0 flex-1 truncate font-medium">{displayName(e.automationId)}</span>
                        <span className={TIME_COLUMN}>{formatRunTime(e.startedAt)}</span>
                        <span className={COUNT_COLUMN}>
                          {e.readable ? (
                            `${e.patientCount} hasta`
                          ) : (
                            <span className="rounded-full bg-danger-tint px-2 text-danger">
                              {PANEL_TEXT.unreadable}
                            </span>
                          )}
                        </span>
                      </button>
                      {confirming === e.runId ? (
                        <span className="flex items-center gap-1 text-xs">
                          {PANEL_TEXT.confirm}
                          <Button variant="danger" className="!px-2 !py-0.5" onClick={() => void remove(e.runId)}>
                            {PANEL_TEXT.yes}
                          </Button>
                          <Button variant="secondary" className="!px-2 !py-0.5" onClick={() => setConfirming(null)}>
                            {PANEL_TEXT.no}
                          </Button>
                        </span>
                      ) : (
                        <button
                          type="button"
                          className={`${ACTION_COLUMN} rounded text-text-muted hover:text-danger`}
                          title={PANEL_TEXT.deleteHint}
                          aria-label={PANEL_TEXT.deleteLabel}
                          onClick={() => setConfirming(e.runId)}
                        >
                          🗑
                        </button>
                      )}
                    </>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {dialogs}
    </section>
  );
}
