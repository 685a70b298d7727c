// The marketplace screens' own texts.
export const INBOX_TEXTS = {
  signedOut: "İş akışlarınızı görmek için cloud hesabınızla giriş yapın.",
  loading: "Yükleniyor…",
  heading: "Gelen Kutusu",
  newRequest: "Talep oluştur",
  refresh: "Yenile",
  intro:
    "Size gönderilen iş akışları. Yükle dersen imzası doğrulanır, yukarıdaki Kurulu İş Akışları'na eklenir ve oradan çalıştırılır.",
  error: "Gelen kutusu alınamadı — bağlantınızı kontrol edip Yenile'ye basın.",
  emptyTitle: "Henüz size gönderilen bir iş akışı yok",
  emptyText: "Kliniğinize özel bir iş akışına ihtiyacınız varsa talebinizi iletin — geliştirip size gönderelim.",
  emptyButton: "Özel iş akışı talep et",
  allInstalled: "Gelen kutunuzdaki tüm iş akışları kurulu — yenisi gönderildiğinde burada görünecek.",
  minVersion: "Gerekli sürüm: ",
  signer: "İmza: ",
  install: "Yükle",
  installing: "Yükleniyor…",
  updateRequired: "Güncelleme gerekli",
  done: "Kuruldu — Otomasyonlar sekmesinden çalıştırabilirsiniz.",
  arriving: "Kuruldu — HBYS oturumunuz kapanınca ve konsültasyon takibi durunca Kurulu İş Akışları'na eklenecek.",
  installedTitle: "Kurulu İş Akışları",
  installedEmpty: "Henüz kurulu özel iş akışı yok — yukarıdaki gelen kutusundan yükleyin.",
} as const;

export const updateText = (version: string) => `Güncelle (v${version})`;
export const tooOldHint = (min: string) => `Bu iş akışı Nuvak ${min} veya üstünü ister`;
export const tooOldLine = (min: string, app: string) =>
  `Bu iş akışı Nuvak ${min} veya üstünü ister (sizde v${app}). Kurmadan önce Nuvak'i güncelleyin.`;

export const REQUEST_TEXTS = {
  headingService: "Özel hizmet talebi",
  headingWorkflow: "Özel iş akışı talebi",
  type: "Talep türü",
  intro: "Kliniğinize özel bir iş akışı veya hizmete ihtiyacınız varsa anlatın — geliştirip size gönderelim.",
  warning:
    "Lütfen açıklamaya hasta adı, TC kimlik no gibi kişisel veri YAZMAYIN. İhtiyacı ekran/işlem adıyla anlatmanız yeterli.",
  title: "Başlık",
  description: "Ne yapılmasını istiyorsunuz?",
  scope: "Kapsam",
  scopeNote: "(opsiyonel — hangi birim/klinik)",
  usage: "Ne sıklıkta kullanacaksınız?",
  recording: "Gezinme kaydı",
  recordingNote: "(opsiyonel — istediğiniz ekranları gezerek gösterin)",
  recordingExplain:
    "Tarayıcı açılır, kendi oturumunuzla gezinirsiniz; yalnız hangi ekran ve servislerin kullanıldığı (yol/yapı) kaydedilir — içerik ve hasta verisi kaydedilmez.",
  addressPlaceholder: "https://hbys.hastaneniz.gov.tr/",
  addressLabel: "HBYS adresi",
  start: "Gezinmeyi başlat",
  starting: "Gezinme sürüyor…",
  attached: "Kayıt ekli: ",
  services: " servis,",
  pages: " sayfa. İçerik anonimdir (yalnız yol/yapı).",
  previewExplain:
    "Göndermeden önce ne gönderileceğini ayrı bir pencerede inceleyip onaylamanız gerekir; orada içeriği düzenleyebilir, kişisel veri görürseniz silebilirsiniz.",
  preview: "Önizlemeyi aç (gönderim için zorunlu)",
  previewAgain: "Önizlemeyi tekrar aç",
  previewOpen: "Önizleme açık…",
  remove: "Kaldır",
  confirmed: "✓ Önizleme incelendi ve onaylandı.",
  send: "Talebi gönder",
  sending: "Gönderiliyor…",
  needPreview: "Önizlemeyi inceleyip onaylamadan gönderemezsiniz.",
  needFields: "Başlık ve açıklama gerekli.",
  sent: "Talebiniz iletildi.",
  sentFollow: "Durumunu aşağıdaki listeden takip edebilirsiniz; yanıt geldiğinde aynı yerde görünür.",
  earlier: "Önceki talepleriniz",
  answer: "Yanıt: ",
  cancel: "Vazgeç",
  close: "Kapat",
} as const;

export const REQUEST_TYPES = [
  { id: "is-akisi", label: "İş akışı", hint: "Çalıştırırsınız, biter, çıktı verir" },
  { id: "hizmet", label: "Hizmet", hint: "Arka planda sürekli çalışır" },
] as const;

export const USAGE_PATTERNS = [
  { id: "one-time", label: "Tek kullanımlık" },
  { id: "daily", label: "Günlük" },
  { id: "weekly", label: "Haftalık" },
  { id: "continuous", label: "Sürekli (arka planda)" },
] as const;

export const REQUEST_STATUS: Record<string, string> = {
  new: "Yeni",
  reviewing: "İnceleniyor",
  answered: "Yanıtlandı",
  closed: "Kapandı",
};
