// The capture screens' own texts.
export const PREVIEW_TEXTS = {
  title: "Gönderilecek kayıt — önizleme",
  intro: "Nuvak'e gönderilecek dosyanın tamamı aşağıdadır.",
  loading: "Yükleniyor…",
  readFailed: "Kayıt okunamadı.",
  undo: "Geri al (Ctrl+Z)",
  redo: "İleri al (Ctrl+Y)",
  search: "Ara…",
  prev: "Önceki eşleşme (Shift+Enter)",
  next: "Sonraki eşleşme (Enter)",
  replacement: "Değiştir…",
  replace: "Değiştir",
  replaceHint: "Seçili eşleşmeyi değiştir",
  replaceAll: "Tümü",
  replaceAllHint: "Tüm eşleşmeleri değiştir",
  clean: "Şüpheli kişisel-veri deseni bulunamadı — yine de gözle kontrol edin.",
  suspicious: " şüpheli desen",
  prevFinding: "Önceki şüpheli desen",
  nextFinding: "Sonraki şüpheli desen",
  close: "Kapat",
  confirm: "İnceledim, onaylıyorum",
  confirmBusy: "Denetleniyor…",
  brokenJson:
    "İçerik geçerli bir kayıt değil (JSON bozulmuş). Düzenlemeyi gözden geçirin; köşeli/süslü parantez ve virgülleri bozmamaya dikkat edin.",
  piiBefore: "Kayıtta kişisel veri olabilecek desen(ler) bulundu: ",
  piiAfter: ". İlgili satırları silip tekrar deneyin — bu hâliyle gönderilemez.",
  saveFailed: "Kayıt kaydedilemedi.",
} as const;

/** The event the preview emits once the engine accepted the reviewed capture. */
export const PREVIEW_CONFIRMED_EVENT = "capture:preview_confirmed";
