// The wallet's texts, labels, number and date formats and form checks, in one place so that
// screens and tests compare them exactly.
import { formatMoney } from "../lib/format";

export const CARD_KIND_LABEL: Readonly<Record<string, string>> = {
  topup: "Kredi yükleme",
  adjust: "Düzeltme",
  refund: "İade",
};

export const WINDOW_KIND_LABEL: Readonly<Record<string, string>> = {
  topup: "Bakiye yükleme",
  adjust: "Düzeltme",
  refund: "İade",
  reversal: "İptal",
};

export const STATUS_LABEL: Readonly<Record<string, string>> = {
  pending: "Bekliyor",
  confirmed: "Onaylı",
  rejected: "Reddedildi",
  reversed: "İptal edildi",
};

/** The card's label of a kind: any kind without one shows as its own text. */
export function cardKindLabel(kind: string): string {
  return Object.hasOwn(CARD_KIND_LABEL, kind) ? CARD_KIND_LABEL[kind] : kind;
}

/** The window's label of a kind: a kind without one leaves the cell empty. */
export function windowKindLabel(kind: string): string {
  return Object.hasOwn(WINDOW_KIND_LABEL, kind) ? WINDOW_KIND_LABEL[kind] : "";
}

export function statusLabel(status: string): string {
  return Object.hasOwn(STATUS_LABEL, status) ? STATUS_LABEL[status] : status;
}

export const WALLET_TEXT = {
  none: "—",
  pendingPrefix: "Yolda: ",
  afterPrefix: "Sonra: ",
  noTransactions: "Henüz işlem yok.",
  alertTitle: "Cüzdan geçmişi doğrulanamadı.",
  alertBody: "Bilgisayarınızdaki kopya buluttaki kayıtlarla uyuşmuyor.",
  alertAdvice: "Yeniden eşitleyerek buluttaki güncel geçmişi indirebilirsiniz; veriniz kaybolmaz.",
  alertReport: "Sorun bildir",
  alertResync: "Yeniden eşitle",
  alertResyncing: "Eşitleniyor…",
  alertPrefill: "Cüzdan geçmişi doğrulanamadı uyarısı görüyorum (yeniden eşitleme sonrası da sürüyorsa).",
  chainValid: (n: number) => `✓ Zincir geçerli (${n} kayıt)`,
  chainBroken: "✗ Zincir bozuk",
  copy: "Kopyala",
  copied: "Kopyalandı ✓",
} as const;

const TWO_DECIMALS = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const DEFAULT_DECIMALS = new Intl.NumberFormat("tr-TR");
const CARD_DATE = new Intl.DateTimeFormat("tr-TR", {
  day: "numeric",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

/** The balance with two decimals, "—" without a wallet. */
export function formatBalance(balanceMinor: number | null | undefined): string {
  return typeof balanceMinor === "number" ? formatMoney(balanceMinor) : WALLET_TEXT.none;
}

/** Minor units as lira with the default decimals: 5000 → "50 ₺", 123450 → "1.234,5 ₺". */
export function formatLiraPlain(minor: number): string {
  return DEFAULT_DECIMALS.format(minor / 100) + " ₺";
}

/** The card's amount: the cloud's lira figure as it came, "+" for zero and above. */
export function cardAmount(amountTry: number): string {
  return (amountTry >= 0 ? "+" : "") + String(amountTry) + " ₺";
}

/** The window's amount: a "-" for negatives, then the absolute value with two decimals. */
export function windowAmount(minor: number): string {
  return (minor < 0 ? "-" : "") + TWO_DECIMALS.format(Math.abs(minor) / 100) + " ₺";
}

function asDate(text: string): Date | null {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The card's date ("14 Ara 23:05"), or the raw text when it is not a date. */
export function cardDate(text: string): string {
  const d = asDate(text);
  return d ? CARD_DATE.format(d) : text;
}

/** A full local date-time, or the raw text when it is not a date. */
export function fullDateTime(text: string): string {
  const d = asDate(text);
  return d ? d.toLocaleString("tr-TR") : text;
}

// An operation name with an optional count ("hbys.consultation-fetch × 12"): the machine's own
// wording, which the card does not show.
const MACHINE_NOTE = /^[A-Za-z]+(-[A-Za-z]+)*\.[A-Za-z]+(-[A-Za-z]+)*(\s*×\s*\d+)?$/;

/** The note as the card shows it, or null. */
export function visibleNote(note: string | null | undefined): string | null {
  if (!note) return null;
  return MACHINE_NOTE.test(note.trim()) ? null : note;
}

/** "(kayıt: " + the first 8 characters of the id + "…)". */
export function chainAlertEntry(id: string): string {
  return `(kayıt: ${id.slice(0, 8)}…)`;
}

export const TOPUP_TEXT = {
  title: "Bakiye yükle",
  intro:
    "Yüklemek istediğiniz tutarı girin. Size özel bir referans kodu ve IBAN bilgileri gösterilir; havale yaptığınızda AÇIKLAMA alanına bu kodu yazmanız yeterli.",
  amount: "Tutar (₺)",
  quick: [100, 250, 500, 1000, 2500] as const,
  cancel: "Vazgeç",
  submit: "Havale bilgilerini al",
  submitting: "Hazırlanıyor…",
  min: "Minimum 50 ₺",
  max: "Tek havalede maksimum 25.000 ₺",
  resultTitle: "Havale bilgileri",
  resultIntro: "Aşağıdaki bilgilerle bankanızdan havale yapın.",
  resultBold: "AÇIKLAMA alanına referans kodunu mutlaka yazın.",
  resultAfter: "Yatan miktar bizde göründüğünde admin onayı sonrası bakiyeniz otomatik artar (genellikle 1 iş günü).",
  rowAmount: "Tutar",
  rowReference: "Açıklama (referans kodu)",
  rowIban: "IBAN",
  rowHolder: "Alıcı adı",
  rowBank: "Banka",
  expiresBefore: "Bu talep ",
  expiresAfter:
    " tarihine kadar geçerli; o zamana kadar havale yapılmazsa otomatik iptal olur ve bakiyeniz etkilenmez.",
  done: "Tamam",
} as const;

export const REFUND_TEXT = {
  title: "İade talebi",
  intro: "Kullanılmamış bakiyeniz iade edilebilir (%0 kesinti). Mevcut bakiye:",
  amount: "İade tutarı (₺)",
  iban: "IBAN ve alıcı adı",
  ibanPlaceholder: "TR12 3456 7890 1234 5678 9012 34 - Dr. Ad Soyad",
  reason: "Gerekçe",
  reasonPlaceholder: "Hizmeti kullanmıyorum",
  cancel: "Vazgeç",
  submit: "Talep et",
  submitting: "Gönderiliyor…",
  tooSmall: "Tutar en az 1 ₺ olmalı",
  tooLarge: "Tutar bakiyeden büyük olamaz",
  badIban: "Geçerli IBAN ve alıcı adı yazın",
  noReason: "Gerekçe yazın",
  resultTitle: "İade talebi alındı",
  resultBody:
    "Talebiniz onay sırasına eklendi. Admin onayladıktan sonra manuel havale yapılacak. Süreç hakkında size dönüş yapacağız.",
  done: "Tamam",
} as const;

export type Checked<T> = { ok: true; body: T } | { ok: false; error: string };

/** The top-up form's value: a whole number of lira from 50 to 25000. */
export function topupCheck(value: string): Checked<{ amountMinor: number }> {
  const n = value.trim() === "" ? Number.NaN : Number(value);
  if (!Number.isInteger(n) || n < 50) return { ok: false, error: TOPUP_TEXT.min };
  if (n > 25000) return { ok: false, error: TOPUP_TEXT.max };
  return { ok: true, body: { amountMinor: n * 100 } };
}

export interface RefundForm {
  amount: string;
  iban: string;
  reason: string;
}

/** The refund form, checked in order; the IBAN text and the reason are sent as typed. */
export function refundCheck(
  f: RefundForm,
  balanceMinor: number,
): Checked<{ amountMinor: number; ibanInfo: string; reason: string }> {
  const amount = f.amount.trim() === "" ? Number.NaN : Number(f.amount);
  if (!Number.isFinite(amount) || amount < 1) return { ok: false, error: REFUND_TEXT.tooSmall };
  if (amount > balanceMinor / 100) return { ok: false, error: REFUND_TEXT.tooLarge };
  if (f.iban.trim().length < 10) return { ok: false, error: REFUND_TEXT.badIban };
  if (f.reason.trim() === "") return { ok: false, error: REFUND_TEXT.noReason };
  // 1.15 × 100 is 114.999…: the nearest whole kuruş is meant.
  return { ok: true, body: { amountMinor: Math.round(amount * 100), ibanInfo: f.iban, reason: f.reason } };
}
