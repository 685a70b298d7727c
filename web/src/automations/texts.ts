// The fixed texts of the automations screen, in one place so tests compare them exactly.

import { NAMED_COLOURS } from "../theme/colours";

export const LIST_TEXT = {
  defaultTitle: "Otomasyonlar",
  defaultEmpty: "Henüz otomasyon yüklenmedi.",
  engineStarting: "Engine başlanıyor...",
  loading: "Yükleniyor...",
  refresh: "Yenile",
  needsUnit: "Bu araçları kullanmak için Ayarlar’dan kurum ve biriminizi seçin.",
  wrongUnit: "Bu araçlar biriminiz için tasarlanmadı.",
  order: "Sırala",
  orderDone: "Sıralamayı bitir",
  moveUp: "Yukarı taşı",
  moveDown: "Aşağı taşı",
  feedbackLead: "Kişisel otomasyon talebi, yeni özellik veya hata bildirimi için",
  feedbackLink: "bize yazın",
  listFailed: "automation_list failed:",
} as const;

export const STATUS_TITLE = {
  idle: "Henüz çalıştırılmadı",
  running: "Çalışıyor",
  completed: "Son çalıştırma başarılı",
  failed: "Son çalıştırma başarısız",
  cancelled: "Son çalıştırma iptal edildi",
} as const;

export const CARD_TEXT = {
  noUnit: "Birim seçilmedi — ayarlardan birim seçin",
  noUnitHint: "Çalıştırmadan önce ayarlardan en az bir birim seçmelisiniz.",
  more: " daha",
  all: "Tümü",
  noLimit: "Sınır yok",
  none: "-",
  settings: "Ayarlar",
  run: "Çalıştır",
  resume: "Kaldığı yerden devam et",
  reset: "Sıfırla",
  stop: "Durdur",
  stopQuestion: "Emin misiniz?",
  yes: "Evet",
  no: "Hayır",
  waitEngine: "Sidecar bağlantısı bekleniyor...",
  pickUnitFirst: "Çalıştırmadan önce en az bir birim seçin (ayarlar).",
  noHbys: "HBYS bağlantısı yok. Sağ üstteki “Yetkilendir” ile HBYS oturumu açın.",
  starting: "Başlatılıyor...",
  engineGone: "Engine hazır değil. Lütfen birkaç saniye bekleyip tekrar deneyin.",
  runInProgress: "Şu anda başka bir otomasyon koşusu sürüyor. O bitince yeniden deneyin.",
  cancelling: "İptal ediliyor...",
  cancelNoAnswer: "İptal sinyali gönderildi ancak otomasyon yanıt vermedi.",
  queuedCannotStop: "Koşu sırada bekliyor; başladığında durdurabilirsiniz.",
  cancelFailed: "Cancel failed:",
  unknownError: "Bilinmeyen hata",
  logTitle: "Durum",
  noLog: "Henüz log yok",
  debugLogs: "Geliştirici logları",
  debugTag: "[debug]",
  reportReady: "Rapor hazır.",
  openReport: "Raporu aç",
  filesMade: " dosya üretildi.",
  openOutputs: "Çıktıları aç",
  outputsFailed: "Çıktı klasörü açılamadı: ",
  observationReady: "Gözlem çıktısı hazır.",
  observationFindings: "Hasta verisine benzeyen alan var, göndermeden önce bakın.",
  showObservation: "Gözlem çıktısını göster",
  openFolder: "Klasörü aç",
  observationFolderFailed: "Gözlem klasörü açılamadı: ",
  resumeBanner: "Yarım kalan koşu var",
  resumeLastSaved: " (son kayıt ",
  resumeTail: ". Kaldığı yerden devam edebilir ya da sıfırlayıp baştan başlatabilirsiniz.",
  recentRuns: "Son koşular",
  noDate: "Tarih yok",
  files: " dosya",
  folderFailed: "Klasör açılamadı: ",
  version: "v",
} as const;

export const RUN_STATUS_TEXT: Record<string, string> = {
  completed: "Tamamlandı",
  failed: "Hata ile durdu",
  cancelled: "Durduruldu",
};
export const RUN_STATUS_UNKNOWN = "Durumu bilinmiyor";

export const RESET_TEXT = {
  title: "Koşu sıfırlansın mı?",
  several: "Silinecek kayıtları seçin. Seçilmeyenler kalır.",
  one: "Yarım kalan koşunun kaydı silinecek; otomasyon bir sonraki çalıştırmada baştan başlar.",
  deleteChosen: "Seçilenleri sil",
  deleteOne: "Kaydı sil",
  cancel: "Vazgeç",
  mainRun: "Ana koşu",
  trial: "Prova",
  recordPrefix: "Kayıt: ",
  stillRunning: "Koşu sürüyor, şu an sıfırlanamaz.",
  failed: "Kayıt silinemedi: ",
} as const;

export const SETTINGS_TEXT = {
  titleSuffix: " — Ayarlar",
  displayName: "Görünen ad",
  save: "Kaydet",
  color: "Kart rengi",
  noFields: "Bu otomasyon için ek ayar bulunmuyor.",
  removeTitle: "Bu iş akışını kaldır",
  remove: "Kaldır",
  removeConfirm: "Emin misiniz?",
  removeYes: "Evet, kaldır",
  removeNo: "Vazgeç",
  removeFailed: "Kaldırılamadı: ",
  close: "Kapat",
  yes: "Evet",
  no: "Hayır",
  noLimit: "Sınır yok",
  setLimit: "Sınır belirle",
  increase: "Artır",
  decrease: "Azalt",
} as const;

/** The card colours: "Yok" and eight colours, each drawn as the card's left edge. */
export const CARD_COLORS: readonly { name: string; value: string | null }[] = [
  { name: "Yok", value: null },
  ...NAMED_COLOURS,
];

export const UNIT_TEXT = {
  chosenButton: " birim seçili — değiştirmek için tıklayın",
  chooseButton: "Birim seçmek için tıklayın...",
  title: "Birim Seçimi",
  search: "Birim ara (isim veya kod)...",
  chosen: " birim seçili",
  noMatch: "Sonuç bulunamadı",
  noneChosen: "Hiç seçilmedi",
  done: "Tamam",
  remove: "Kaldır",
} as const;

export const PROMPT_TEXT = {
  title: "Otomasyon soruyor",
  choose: "Seçin...",
  ok: "Tamam",
  yes: "Evet",
  no: "Hayır",
} as const;

export const OBSERVATION_TEXT = {
  title: "Gözlem çıktısı",
  findingsLead: "Hasta verisine benzeyen ",
  findingsMid: " alan bulundu (",
  findingsTail: ").",
  findingsAdvice: "Göndermeden önce özet dosyasındaki “Hasta verisi taraması” bölümünü okuyun.",
  noFindings: "Gönderilecek dosyalarda hasta verisine benzeyen bir şey bulunmadı.",
  recorded: "Kaydedilenler",
  screens: "Ekran",
  transitions: "Geçiş",
  interruptions: "Kesinti",
  marks: "İşaret",
  events: "Olay",
  mapNotWritten: "Harita yazılmadı: ",
  moreScreensLead: "ve ",
  moreScreensTail: " ekran daha",
  noButtons: "butonsuz",
  times: " kez",
  unreadable: "Okunamayanlar",
  clicks: "Tıklama",
  unboundClicks: "Bağlanamayan tıklama",
  truncatedSkeletons: "Kesilen iskelet",
  screenErrors: "Ekran hatası",
  dropped: "Düşen",
  targetGone: "Uygulama gözlem sırasında kapandı.",
  toSend: "Gönderilecek dosyalar",
  open: "Aç",
  openFailed: "Açılamadı: ",
  footer: "Dosyalar bilgisayarınızda kaldı. Göndermek isterseniz klasörü kendiniz gönderin.",
  openFolder: "Klasörü aç",
  close: "Kapat",
} as const;
