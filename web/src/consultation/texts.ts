// The consultation module's own texts, in one place so tests compare them byte for byte.

export const MODULE_TITLE = "Konsültasyon Bildirimi";

export const T = {
  // list hook and poll
  fetching: (birimAdi: string) => `Sorgulanıyor: ${birimAdi}...`,
  fetched: (n: number) => `${n} bekleyen konsültasyon`,
  fetchFailed: (error: string) => `Sorgu başarısız: ${error}`,
  polled: (n: number) => `Konsültasyon sorgulandı: ${n} bekleyen`,
  pollError: (message: string) => `Konsültasyon sorgu hatası: ${message}`,
  pollDeferred: "Vizit çalışıyor — konsültasyon sorgusu ertelendi",
  trackingOff: "Konsültasyon takibi kapalı",
  pollStarted: (birimAdi: string, secs: number) => `Periyodik takip başladı: ${birimAdi} (~${secs}sn)`,
  pollStartFailed: (error: string) => `Polling başlatılamadı: ${error}`,
  unitFallback: (birimId: number) => `Birim ${birimId}`,
  // engine and HBYS lines
  engineReady: "Nuvak motoru hazır",
  engineGone: "Nuvak motoru kapandı",
  hbysConnectedLine: "HBYS bağlantısı kuruldu",
  hbysDisconnectedLine: "HBYS bağlantısı kesildi",
  // header light
  lightEngineWait: "Nuvak motoru bekleniyor",
  lightStale: "HBYS bağlı — son sorgu hatalı, kayıtlar güncel olmayabilir",
  lightConnected: "HBYS bağlantısı aktif",
  lightConnecting: "HBYS bağlantısı kuruluyor",
  lightDisconnected: "HBYS bağlı değil — başlıktan giriş yapın",
  // night-duty button
  dutyOnWithAccount: "Nöbet modu",
  dutyOnWithAccountTip: "Nöbet modu açık: uyku engellendi, oturum düşerse sessiz re-auth",
  dutyOnNoAccount: "Nöbet modu · hesap yok",
  dutyOnNoAccountTip:
    "Nöbet modu açık ama otomatik giriş hesabı yok — oturum düşerse yeniden bağlanamaz. Tıklayıp hesap ekleyin.",
  dutyOff: "Nöbet",
  dutyOffTip: "Nöbet modu kapalı — açmak ve otomatik giriş hesabını yönetmek için tıklayın",
  // error and report
  reportButton: "Sorun bildir",
  reportPrefill: (error: string) => `Konsültasyon sorgusu hata veriyor: ${error}`,
  // tracking button
  stopTracking: "Takibi durdur",
  stopTrackingTip: "Konsültasyon takibini durdur",
  startTracking: "Takibi başlat",
  startTrackingTip: "Konsültasyon takibini başlat (nöbet modu otomatik açılır)",
  // banner
  bannerDutyOffTitle: "Nöbet modu kapalı.",
  bannerDutyOffBody:
    "Bilgisayar uykuya geçerse takip durabilir. Nöbet boyunca kesintisiz çalışması için nöbet modunu açın.",
  bannerDutyOffButton: "Nöbet modunu aç",
  bannerNoAccountTitle: "Otomatik giriş hesabı kayıtlı değil.",
  bannerNoAccountBody1: "HBYS oturumunuz düşerse Nuvak kendiliğinden bağlanamaz, bildirimler durur. ",
  bannerNoAccountBody2: "Nöbet",
  bannerNoAccountBody3: " ekranından hesabınızı bir kez kaydedin.",
  bannerNoAccountButton: "Otomatik girişi kur",
  // main column
  heading: "Bekleyen Konsültasyonlar",
  headingCount: (n: number) => `· ${n} kayıt`,
  intervalButton: (text: string) => `Sıklık: ~${text}`,
  intervalTip: "Sorgu sıklığını düzenle",
  fetchNow: "Şimdi Sorgula",
  fetchNowTip: "Şimdi sorgula",
  fetchNowNoHbys: "HBYS bağlantısı yok",
  fetchNowTrackingOff: "Konsültasyon takibi kapalı",
  trackedUnit: "Takip edilen birim: ",
  staleList: (time: string | null) =>
    time === null
      ? "Liste güncel değil — bekleme süreleri son sorgudaki gibi"
      : `Liste güncel değil — bekleme süreleri ${time} sorgusundaki gibi`,
  // list and row
  loading: "Yükleniyor…",
  empty: "Bekleyen konsültasyon yok",
  urgent: "ACİL",
  // requests the hospital system no longer counts as waiting
  statusAccepted: "Kabul edildi",
  statusCancelled: "İptal edildi",
  years: " yaş",
  waited: "dk bekledi",
  markRead: "Okundu",
  markUnread: "Okunmadı",
  // detail dialog
  detailPatient: "Hasta",
  detailTriage: "Triaj",
  detailRequestingDept: "İsteyen birim",
  detailReceived: "Giriş zamanı",
  detailWaitedSuffix: " bekledi",
  detailReason: "İstem sebebi",
  detailReadNote: "Bu kayıt okundu işaretlenmiş.",
  detailClose: "Kapat",
  detailMarkRead: "Okundu işaretle",
  detailMarkUnread: "Okunmadı işaretle",
  dash: "—",
  // frequency dialog
  freqTitle: "Sorgu sıklığı",
  freqText1: "Konsültasyonlar ne sıklıkla sorgulansın? Sunucuya",
  freqText2: "±%10 rastgele kayma",
  freqText3: " ile sorulur (en az",
  freqText4: " sn, en çok 10 dk).",
  freqMinutes: "Dakika",
  freqSeconds: "Saniye",
  freqTooShort: (min: number) => `En az ${min} saniye olmalı.`,
  freqTooLong: "En çok 10 dakika olabilir.",
  freqCancel: "İptal",
  freqApply: "Güncelle",
  // event log panel
  logTitle: "Olay Günlüğü",
  logHiddenDebug: (n: number) => `(+${n} dev)`,
  logDebug: "Geliştirici",
  logShowDebugTip: "Geliştirici loglarını göster",
  logHideDebugTip: "Geliştirici loglarını gizle",
  logCopy: "Kopyala",
  logCopyTip: "Tüm görünen olayları kopyala",
  logCopied: "Kopyalandı ✓",
  logClear: "Temizle",
  logClearTip: "Olay günlüğünü temizle",
  logEmpty: "Henüz olay yok. Bir konsültasyon geldiğinde burada görünecek.",
  logEmptyWithDebug: "Henüz olay yok.",
  logResizeLabel: "Günlük yüksekliğini değiştir",
} as const;
