// The account tab's texts and rules: password change checks, the workplace line and the key
// backup card's sentences.
import type { Workplaces } from "../cloud/client";
import type { Workplace } from "./register";

export const ACCOUNT_TEXT = {
  notLoaded: "Nuvak hesabı yüklenmedi.",
  profile: "Profil",
  switchAccount: "⇄ Hesap Değiştir",
  signOut: "⏻ Çıkış Yap",
  workplace: "Kurum ve Birim",
  noWorkplace: "Birim seçilmedi.",
  noUnit: "birim seçilmedi",
  unused: "(kullanım dışı)",
  workplaceHint: "Rotasyonla değişirse buradan güncelleyebilirsiniz.",
  edit: "Düzenle",
  cancel: "Vazgeç",
  save: "Kaydet",
  saving: "Kaydediliyor…",
  saved: "Kaydedildi ✓",
  security: "Güvenlik",
  password: "Parola",
  passwordHint: "Mevcut parolanızı bilerek yeni parola belirleyin.",
  change: "Değiştir",
  close: "Kapat",
  emailVerify: "E-posta doğrulama",
  verified: "E-posta adresiniz doğrulandı.",
  verifiedMark: "✓ Doğrulandı",
  notVerified: "E-posta adresinizi henüz doğrulamadınız.",
  wallet: "Bakiye & Kullanım",
} as const;

export const PASSWORD_TEXT = {
  current: "Mevcut parola",
  next: "Yeni parola (en az 8 karakter)",
  repeat: "Yeni parola (tekrar)",
  submit: "Parolayı Değiştir",
  running: "Güncelleniyor...",
  tooShort: "Yeni parola en az 8 karakter olmalı.",
  mismatch: "Yeni parola ile tekrarı eşleşmiyor.",
  unchanged: "Yeni parola eskisinden farklı olmalı.",
  success: "✓ Parolanız güncellendi. Diğer cihazlardaki oturumlarınız sonlandırıldı, bu cihazda açık kalır.",
} as const;

// The server's own rule; registration asks for more, this form asks for what the server takes.
export const SETTINGS_PASSWORD_MIN = 8;
export const PASSWORD_ROW_CLOSE_MS = 1500;

/** The first refusal of the password form, in order, or null when it may be sent. */
export function passwordChangeCheck(current: string, next: string, repeat: string): string | null {
  if (next.length < SETTINGS_PASSWORD_MIN) return PASSWORD_TEXT.tooShort;
  if (next !== repeat) return PASSWORD_TEXT.mismatch;
  if (next === current) return PASSWORD_TEXT.unchanged;
  return null;
}

export const RESEND_TEXT = {
  idle: "Yeniden gönder",
  sending: "Gönderiliyor...",
  cooldown: (n: number) => `Tekrar (${n})`,
  sent: "Doğrulama maili gönderildi. Kutunu kontrol et.",
  failed: "Gönderilemedi — internet veya backend hatası.",
} as const;

export const RESEND_COOLDOWN_S = 30;

/** The workplace line: names from the catalogue (ids when it lacks them), with the mark of a
 *  name the loaded catalogue no longer lists. */
export function workplaceView(workplace: Workplace | null | undefined, catalogue: Workplaces | null): string {
  const T = ACCOUNT_TEXT;
  if (!workplace) return T.noWorkplace;
  const org = catalogue?.orgs.find((o) => o.id === workplace.orgId);
  let text = org ? org.name : workplace.orgId;
  if (catalogue && !org) text += " " + T.unused;
  if (!workplace.unitId) return text + " · " + T.noUnit;
  const unit = catalogue?.units.find((u) => u.id === workplace.unitId);
  text += " · " + (unit ? unit.name : workplace.unitId);
  if (catalogue && !unit) text += " " + T.unused;
  return text;
}

export const KEY_BACKUP_TEXT = {
  title: "Yedek anahtar",
  none: "Yedek yok — cihaz değişiminde verinizi kaybetme riski.",
  exists: (updatedAt?: string) =>
    "Anahtarınız buluta yedeklendi" +
    (updatedAt ? ` (son: ${new Date(updatedAt).toLocaleDateString("tr-TR")})` : "") +
    ".",
  lastRead: (at: string) =>
    `Yedeğiniz en son ${new Date(at).toLocaleString("tr-TR")} tarihinde okundu (geri yükleme). Bu siz değilseniz parolanızı değiştirin.`,
  renew: "Yedeği yenile",
  close: "Kapat",
  // The server sees the password at every sign-in, so the note claims only what holds: it is
  // stored nowhere, and without it the backup cannot be opened.
  note: "Yedek, Nuvak hesabınızın parolasıyla şifrelenir. Parolanız ne uygulamada ne sunucuda saklanır; parolanızı unutursanız yedek açılamaz.",
  placeholder: "Cloud parolanız",
  backup: "Yedekle",
  running: "Yedekleniyor…",
  done: "Yedek güncellendi ✓",
  failed: (message: string) => "Yedek alınamadı: " + message,
} as const;
