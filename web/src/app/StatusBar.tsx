import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  TEXT_SESSION_FILE_INACCESSIBLE,
  useCloudAuth,
  useCloudOffline,
  useSessionFileUnreadable,
} from "../cloud/sessionStore";
import { HbysAuthDialog } from "../hbys/HbysAuthDialog";
import { CONNECTION_LOST_LABEL, useHbysSummary, type HbysSessionSummary } from "../hbys/authStore";
import { ui_logger } from "../lib/uiLog";
import {
  useUpdateAvailable,
  useUpdateInstalling,
  useUpdateProgress,
  type UpdateProgress,
} from "../updates/updaterStore";
import { useWallet } from "../wallet/walletStore";
import { TONE_TEXT, type Tone } from "../theme/tones";
import type { PageId } from "../types";
import { useConsultationTracking, type ConsultationTrackingView } from "../consultation/tracking";
import { consultation_status_label } from "../consultation/tracking";
import { T as CONSULTATION_TEXT } from "../consultation/texts";
import { request_settings_tab } from "../lib/settingsRequestStore";
import { formatMoney } from "../lib/format";

export type ChipTone = Tone;

const DOT: Record<ChipTone, string> = {
  muted: "bg-text-muted",
  text: "bg-text",
  success: "bg-success",
  warning: "bg-warning",
  danger: "bg-danger",
};

export interface HbysChip {
  tone: ChipTone;
  text: string;
  title: string;
}

/** The HBYS chip: a consultation fetch error while connected turns it to a warning. */
export function hbysChip(s: HbysSessionSummary, fetchError: string | null): HbysChip {
  const title = s.error ?? "HBYS oturumunu yönet";
  if (s.connected) return { tone: fetchError ? "warning" : "success", text: s.label ?? "HBYS: Bağlı", title };
  if (s.connecting) return { tone: "warning", text: "HBYS: Bağlanıyor…", title };
  if (s.lost) return { tone: "warning", text: "HBYS: " + CONNECTION_LOST_LABEL, title };
  if (s.error) return { tone: "danger", text: "HBYS: Giriş başarısız", title };
  return { tone: "muted", text: "HBYS: Bağlı değil", title };
}

const TIME = new Intl.DateTimeFormat("tr-TR", { hour: "2-digit", minute: "2-digit" });

export interface ConsultationChip {
  tone: ChipTone;
  text: string;
  title: string;
  dimmed: boolean;
}

export function consultationChip(v: ConsultationTrackingView): ConsultationChip {
  const { status, error, lastFetchedAt, oldestPendingMinutes } = v;
  if (status.kind === "off")
    return {
      tone: "muted",
      text: "◎ Konsültasyon",
      title: "Konsültasyon takibi kapalı — açmak için HBYS oturumu gerekli",
      dimmed: true,
    };
  if (status.kind === "no-hbys")
    return {
      tone: "muted",
      text: "◎ Konsültasyon: " + consultation_status_label(status),
      title: CONSULTATION_TEXT.lightDisconnected,
      dimmed: false,
    };
  if (status.kind === "not-started")
    return {
      tone: "muted",
      text: "◎ Konsültasyon",
      title: "Konsültasyon takibi açık — ilk sorgu bekleniyor",
      dimmed: true,
    };
  const pending = status.kind === "known" && status.pending > 0;
  const parts: string[] = [];
  if (lastFetchedAt !== null) parts.push(`Son sorgu ${TIME.format(new Date(lastFetchedAt))}`);
  if (oldestPendingMinutes !== null) parts.push(`En son konsültasyon ${oldestPendingMinutes} dk bekliyor`);
  return {
    tone: error ? "warning" : pending ? "text" : "muted",
    text:
      "◎ " +
      (error
        ? "Konsültasyon: sorgu hatası"
        : "Konsültasyon: " + consultation_status_label(status).toLocaleLowerCase("tr-TR")),
    title: error ?? parts.join(" · "),
    dimmed: false,
  };
}

/** "↧ %25" while installing with a known size, "↧ kuruluyor…" without one, "↧ v1.2.0" when waiting. */
export function updateChipText(installing: boolean, progress: UpdateProgress | null, version: string | null): string {
  if (installing) {
    const total = progress?.total;
    if (typeof total === "number" && total > 0) return `↧ %${Math.round(((progress?.downloaded ?? 0) / total) * 100)}`;
    return "↧ kuruluyor…";
  }
  return `↧ v${version ?? ""}`;
}

function Chip({
  tone,
  title,
  onClick,
  dimmed = false,
  children,
}: {
  tone: ChipTone;
  title: string;
  onClick?: () => void;
  dimmed?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      disabled={!onClick}
      className={`flex items-center gap-1.5 rounded px-2 text-xs whitespace-nowrap hover:bg-bg-tertiary disabled:hover:bg-transparent ${TONE_TEXT[tone]} ${
        dimmed ? "opacity-60" : ""
      }`}
    >
      {children}
    </button>
  );
}

/** The "durum" log lines: the HBYS state on every change (and at first draw), each new fetch error. */
function useStatusLog(summary: HbysSessionSummary, fetchError: string | null) {
  const hbysLine =
    "hbys: " +
    (summary.connected ? "bağlı" : summary.connecting ? "bağlanıyor" : "kopuk") +
    (summary.error ? " — " + summary.error : "");
  useEffect(() => {
    ui_logger.info("durum", hbysLine);
  }, [hbysLine]);
  const lastError = useRef<string | null>(null);
  useEffect(() => {
    if (fetchError && fetchError !== lastError.current)
      ui_logger.warn("durum", "konsültasyon sorgu hatası: " + fetchError);
    lastError.current = fetchError;
  }, [fetchError]);
}

export function StatusBar({ sidecarReady, onNavigate }: { sidecarReady: boolean; onNavigate: (page: PageId) => void }) {
  const summary = useHbysSummary();
  const tracking = useConsultationTracking();
  const offline = useCloudOffline();
  const unreadableSession = useSessionFileUnreadable();
  const retryOnline = useCloudAuth((s) => s.retryOnline);
  const wallet = useWallet();
  const available = useUpdateAvailable();
  const installing = useUpdateInstalling();
  const progress = useUpdateProgress();
  const [dialog, setDialog] = useState(false);
  useStatusLog(summary, tracking.error);

  const settings = (tab: "cloud" | "update") => {
    request_settings_tab(tab);
    onNavigate("settings");
  };

  const hbys = hbysChip(summary, tracking.error);
  const consultation = consultationChip(tracking);

  return (
    <footer
      aria-label="Durum çubuğu"
      className="flex h-[26px] shrink-0 items-center gap-1 border-t border-border bg-bg-secondary px-2"
    >
      <Chip tone={hbys.tone} title={hbys.title} onClick={() => setDialog(true)}>
        <span aria-hidden="true" className={`h-1.5 w-1.5 rounded-full ${DOT[hbys.tone]}`} />
        {hbys.text}
      </Chip>
      <Chip
        tone={consultation.tone}
        title={consultation.title}
        dimmed={consultation.dimmed}
        onClick={() => onNavigate("consultation-alarm")}
      >
        {consultation.text}
      </Chip>
      <span className="flex-1" />
      {offline && (
        <Chip
          tone="warning"
          title={
            (unreadableSession
              ? TEXT_SESSION_FILE_INACCESSIBLE
              : "Sunucuya ulaşılamıyor — Nuvak çevrimdışı çalışıyor.") + " Tıkla: şimdi yeniden dene."
          }
          onClick={() => void retryOnline()}
        >
          ⚠ Çevrimdışı
        </Chip>
      )}
      {wallet && (
        <Chip
          tone={offline ? "muted" : "text"}
          title={offline ? "Son bilinen bakiye — çevrimdışıyken güncellenemez" : "Bakiye — Hesap ayarlarını aç"}
          onClick={() => settings("cloud")}
        >
          {formatMoney(wallet.balanceMinor)}
        </Chip>
      )}
      {(available || installing) && (
        <Chip
          tone="warning"
          title={installing ? "Güncelleme kuruluyor" : "Güncelleme hazır — kur"}
          onClick={() => settings("update")}
        >
          {updateChipText(installing, progress, available?.version ?? null)}
        </Chip>
      )}
      {dialog && <HbysAuthDialog sidecarReady={sidecarReady} onClose={() => setDialog(false)} />}
    </footer>
  );
}
