// The note editor's own texts.
export const NOTE_TEXTS = {
  title: "Doktor Notu",
  saving: "Kaydediliyor…",
  unsaved: "● kaydedilmemiş",
  unsavedHint: "Otomatik kaydedilmek üzere",
  savedPrefix: "✓ otomatik kaydedildi ",
  savedHint: "Otomatik kaydedildi",
  save: "Kaydet",
  saveBusy: "Kaydediliyor...",
  saveHint: "Kaydet (Ctrl+S)",
  placeholder: "Doktor notu — formatlamayı toolbar'dan ya da Ctrl+B/I/U ile uygulayın.",
  saveFailed: "Not kaydedilemedi: ",
  readFailed: "Not yüklenemedi: ",
  retry: "Tekrar dene",
  loading: "Yükleniyor…",
} as const;
