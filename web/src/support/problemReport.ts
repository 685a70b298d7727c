// The problem report: the store that opens its dialog, the client state sent with it and the
// arguments of the native submit command.
import { create } from "zustand";
import { getTokens } from "../cloud/client";
import { useCloudAuth } from "../cloud/session";
import { useUpdaterStore } from "../updates/updaterStore";
import { useWalletStore } from "../wallet/walletStore";
import { format_lira_plain } from "../wallet/format";

/** The HBYS session as the report names it. */
export interface HbysSessionView {
  connected: boolean;
  /** The account of the connected session ("manual-session" for the manual one). */
  accountId: string | null;
  lastError: string | null;
}

/** The consultation watch as the report names it. */
export interface ConsultationView {
  /** Milliseconds since the epoch of the last fetch, or null before the first one. */
  lastFetchAt: number | null;
  error: string | null;
  pending: number;
}

export interface ClientStateSources {
  hbys: () => HbysSessionView;
  consultation: () => ConsultationView;
  nightDuty: () => boolean;
  now: () => number;
}

export const MANUAL_SESSION_ID = "manual-session";

// The HBYS session store and the consultation store live with their own screens; they register
// here when they load. Until then the report names them as not connected and not watching.
const defaultSources: ClientStateSources = {
  hbys: () => ({ connected: false, accountId: null, lastError: null }),
  consultation: () => ({ lastFetchAt: null, error: null, pending: 0 }),
  nightDuty: () => false,
  now: () => Date.now(),
};

export interface ProblemReportState {
  isOpen: boolean;
  prefill: string;
  /** Where the client state is read from. */
  sources: ClientStateSources;
  open: (prefill?: string) => void;
  close: () => void;
  /** Closed, and the sources back to none registered. */
  reset: () => void;
}

export const useProblemReportStore = create<ProblemReportState>()((set) => ({
  isOpen: false,
  prefill: "",
  sources: defaultSources,
  open: (prefill = "") => set({ isOpen: true, prefill }),
  close: () => set({ isOpen: false, prefill: "" }),
  reset: () => set({ isOpen: false, prefill: "", sources: defaultSources }),
}));

export const useProblemReportOpen = () => useProblemReportStore((s) => s.isOpen);

export function set_client_state_sources(next: Partial<ClientStateSources>): void {
  useProblemReportStore.setState((s) => ({ sources: { ...s.sources, ...next } }));
}

export type ClientState = Record<string, string>;

/** What the report says about the application at this moment (Turkish keys, text values). */
export function collect_client_state(): ClientState {
  const { sources } = useProblemReportStore.getState();
  const out: ClientState = {};
  const hbys = sources.hbys();
  if (hbys.connected) out["hbys"] = `bağlı (${hbys.accountId === MANUAL_SESSION_ID ? "manuel" : hbys.accountId})`;
  else out["hbys"] = hbys.lastError ? `kopuk — ${hbys.lastError}` : "bağlı değil";
  out["cloud"] = useCloudAuth.getState().user ? "oturum açık" : "oturum yok";
  const wallet = useWalletStore.getState().wallet;
  if (wallet) out["bakiye"] = format_lira_plain(wallet.balanceMinor);
  const c = sources.consultation();
  if (c.lastFetchAt !== null) {
    out["konsültasyon"] = c.error
      ? `sorgu hatalı — ${c.error}`
      : `aktif — ${c.pending} bekleyen, son sorgu ${Math.round((sources.now() - c.lastFetchAt) / 1000)}s önce`;
  } else {
    out["konsültasyon"] = "izleme kapalı";
  }
  out["nöbet modu"] = sources.nightDuty() ? "açık" : "kapalı";
  if (useUpdaterStore.getState().available) out["güncelleme"] = "yeni sürüm mevcut, kurulmamış";
  return out;
}

export const REPORT_TEXT = {
  title: "Sorun bildir",
  intro: "Yaşadığınız sorunu kısaca anlatın. Log dosyaları (varsa) çözüme hız katar.",
  field: "Sorunun kısa özeti",
  placeholder: "Örn: Mac'te Nuvak'i açtım, giriş yaptım ama sidecar bağlanmadı.",
  warning: "Lütfen hasta bilgisi yazmayın. Sorunu hastadan bağımsız anlatın, hangi ekranda ne yaptığınız yeterli.",
  includeLogs: "Log dosyalarını da gönder",
  includeLogsNote: "(önerilir — son 500 satır, anonimleştirilir)",
  preview: "Gönderilecekler",
  system: "Sistem:",
  version: "Sürüm:",
  clientState: "Uygulama durumu",
  logTail: (n: number) => `log (son ${n} satır)`,
  empty: "(boş)",
  previewNote:
    "Loglardaki numara ve kimlik desenleri gizlenir. İsim ve serbest metin gizlenemez — açıklamaya hasta bilgisi yazmayın.",
  blank: "Lütfen sorunu kısaca açıklayın.",
  cancel: "İptal",
  send: "Gönder",
  sending: "Gönderiliyor…",
  doneTitle: "✓ Rapor iletildi",
  doneBody: "Raporunuz alındı. Ekibimiz inceleyecek; gerekirse Nuvak hesabınıza tanımlı e-posta üzerinden ulaşılacak.",
  reportId: "Rapor numarası:",
  close: "Kapat",
} as const;

export const DESCRIPTION_MAX = 2000;
export const BUNDLE_LINES = 500;
export const PREVIEW_LINES = 40;

export interface SubmitArgs {
  description: string;
  include_logs: boolean;
  severity: "user_report";
  access_token: string | null;
  client_state: ClientState | null;
}

/** The one argument of `diagnostic_submit`, or the refusal text of a blank description. */
export function report_args(
  description: string,
  includeLogs: boolean,
): { ok: true; args: SubmitArgs } | { ok: false; error: string } {
  const text = description.trim();
  if (text === "") return { ok: false, error: REPORT_TEXT.blank };
  return {
    ok: true,
    args: {
      description: text,
      include_logs: includeLogs,
      severity: "user_report",
      access_token: getTokens()?.accessToken ?? null,
      client_state: includeLogs ? collect_client_state() : null,
    },
  };
}

export const FEEDBACK_TYPES = [
  { id: "bug", label: "Hata bildirimi" },
  { id: "feature", label: "Özellik isteği" },
  { id: "question", label: "Soru" },
  { id: "other", label: "Diğer" },
] as const;

export type FeedbackType = (typeof FEEDBACK_TYPES)[number]["id"];

export const FEEDBACK_TEXT = {
  title: "Bize yazın",
  intro:
    "Sorunuz, öneri veya hata bildirimi — buradan iletin. Cevap gerektiriyorsa Nuvak ekibinden geri dönüş yapılır.",
  type: "Mesaj türü",
  subject: "Konu",
  subjectPlaceholder: "Örn: Vizit raporunda hasta sayısı 0 görünüyor",
  message: "Mesaj",
  messagePlaceholder: "Detayları paylaşın — hangi otomasyonu çalıştırdığınızda, ne bekliyordunuz, ne oldu...",
  blank: "Konu ve mesaj boş bırakılamaz.",
  cancel: "İptal",
  send: "Gönder",
  sending: "Gönderiliyor…",
  doneTitle: "✓ Mesajınız iletildi",
  doneBody: "En kısa sürede dönüş yapılacak. Acil bir konuysa WhatsApp'tan da ulaşabilirsiniz.",
  close: "Kapat",
} as const;

export const SUBJECT_MAX = 120;
export const MESSAGE_MAX = 4000;

/** The body of "feedback.send", or the refusal text of a blank subject or message. */
export function feedback_body(
  type: FeedbackType,
  subject: string,
  message: string,
): { ok: true; body: { type: FeedbackType; subject: string; body: string } } | { ok: false; error: string } {
  const s = subject.trim();
  const b = message.trim();
  if (s === "" || b === "") return { ok: false, error: FEEDBACK_TEXT.blank };
  return { ok: true, body: { type, subject: s, body: b } };
}
