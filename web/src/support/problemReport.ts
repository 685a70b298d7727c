// The problem report's texts and the arguments of the native submit command; the feedback form's.
import { getTokens } from "../cloud/client";
import { collect_client_state, type ClientState } from "./problemReportStore";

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
export function reportArgs(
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
export function feedbackBody(
  type: FeedbackType,
  subject: string,
  message: string,
): { ok: true; body: { type: FeedbackType; subject: string; body: string } } | { ok: false; error: string } {
  const s = subject.trim();
  const b = message.trim();
  if (s === "" || b === "") return { ok: false, error: FEEDBACK_TEXT.blank };
  return { ok: true, body: { type, subject: s, body: b } };
}
