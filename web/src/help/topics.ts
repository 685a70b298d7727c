// The help page's topics. Titles and subtitles are fixed texts; bodies are short blocks.

export type HelpBlock =
  | { kind: "p"; text: string }
  | { kind: "ul"; items: readonly string[] }
  | { kind: "note"; text: string; tone: "info" | "warn" };

export interface HelpTopic {
  id: string;
  title: string;
  subtitle: string;
  body: readonly HelpBlock[];
}

export const HelpTopics: readonly HelpTopic[] = [
  {
    id: "uygulama",
    title: "Uygulamaya dair",
    subtitle: "Nuvak ne işe yarar, geliştirme aşaması",
    body: [
      {
        kind: "p",
        text: "Nuvak, hekimin vizit raporları, doktor notları ve konsültasyon takibi gibi günlük işlerini hızlandıran yerel bir masaüstü uygulamasıdır.",
      },
      {
        kind: "p",
        text: "Tedavi önerisi veya klinik karar üretmez; hekimin sorumluluğunu değiştirmez, yalnızca yardımcı bir araçtır.",
      },
      {
        kind: "note",
        tone: "info",
        text: "Bu sürüm geliştirme aşamasındadır; akışlar sahadan gelen geri bildirimlerle gözden geçirilir.",
      },
      {
        kind: "p",
        text: "Sayfalara sol menüden ulaşırsınız; üst çubukta hesabınız ve HBYS bağlantınız, Ayarlar'da hesap, tema ve güncelleme seçenekleri bulunur.",
      },
    ],
  },
  {
    id: "hesap",
    title: "Hesap ve hesap güvenliği",
    subtitle: "Nuvak hesabı, davet kodu, parola koruması",
    body: [
      { kind: "p", text: "Nuvak hesabınız ile HBYS hesabınız birbirinden ayrıdır." },
      { kind: "p", text: "Kapalı beta süresince hesap açmak için davet kodu gerekir." },
      {
        kind: "ul",
        items: [
          "Parolanız sunucuda yalnızca özet (hash) olarak tutulur.",
          "Ad, soyad, e-posta ve telefon yalnızca iletişim ve doğrulama için saklanır.",
          "Unutulan parola e-posta ile sıfırlanır.",
        ],
      },
    ],
  },
  {
    id: "hbys",
    title: "HBYS yetkilendirmesi",
    subtitle: "Hastane sistemine bağlanma — tamamen manuel",
    body: [
      { kind: "p", text: "HBYS yetkilendirmesi her açılışta elle yapılır." },
      {
        kind: "ul",
        items: [
          "Kullanıcı adınızı ve parolanızı siz yazarsınız.",
          "Hekimi seçip onaylarsınız.",
          "Nuvak yalnızca o pencerenin oturumunu devralır.",
        ],
      },
      {
        kind: "note",
        tone: "warn",
        text: "Elle girişte hiçbir şey saklanmaz ve oturum Nuvak kapanınca biter. Otomatik girişte HBYS parolası işletim sisteminin anahtar deposunda kullanıcı başına saklanır ve sunucuya asla gönderilmez.",
      },
      { kind: "p", text: "Yalnızca kendi HBYS hesabınızı kullanmak sizin sorumluluğunuzdadır." },
    ],
  },
  {
    id: "veri",
    title: "Hasta verileri ve güvenlik",
    subtitle: "Yerel şifreleme, dışa aktarma sorumluluğu, KVKK",
    body: [
      {
        kind: "p",
        text: "Hasta verileri yalnızca bu bilgisayarda toplanır; hiçbir yere gönderilmez, paylaşılmaz ve yedeklenmez.",
      },
      {
        kind: "ul",
        items: [
          "Raporlar AES-256-GCM ile şifreli saklanır.",
          "Anahtar yalnızca sizin hesabınızla açılır.",
          "Kopyalanan dosyalar başka bir yerde açılamaz.",
          "Aynı bilgisayardaki başka bir hesap yalnızca kendi raporlarını görür.",
        ],
      },
      { kind: "p", text: "Dışa aktarılan dosyalar Nuvak'in korumasından çıkar." },
      {
        kind: "note",
        tone: "warn",
        text: "Dışa aktarmayı güvenli bir bilgisayarda ve mümkünse anonimleştirerek yapın.",
      },
      { kind: "p", text: "KVKK uyumu ve hasta onamı sizin sorumluluğunuzdadır." },
    ],
  },
  {
    id: "otomasyonlar",
    title: "Otomasyonlar",
    subtitle: "Vizit raporları, ücretlendirme, ayarlar",
    body: [
      {
        kind: "p",
        text: "Otomasyonlar, yetkili oturumunuzda sizin HBYS sorgularınızı tekrarlayan ve verileri bu bilgisayarda toplayan paketlerdir.",
      },
      {
        kind: "ul",
        items: [
          "Hematoloji vizit raporu — Hematoloji servisleri için klinik özet.",
          "Yoğun Bakım vizit raporu — Yoğun bakım üniteleri için klinik özet.",
        ],
      },
      {
        kind: "p",
        text: "Her birim ayrı raporlanır; birim, hasta sınırı ve diğer ayarlar her otomasyonun kartında yapılır.",
      },
    ],
  },
  {
    id: "masaustu",
    title: "Masaüstü uygulamasında otomasyon",
    subtitle: "Ekrana dokunan iş akışları ve acil durdurma",
    body: [
      {
        kind: "p",
        text: "Bazı iş akışları adımlarınızı hastane sisteminin masaüstü uygulamasında yapar: yalnızca paketin izin verdiği düğmelere basar; sil, kaydet veya onayla gibi adlı düğmelere asla basmaz.",
      },
      {
        kind: "note",
        tone: "warn",
        text: "Ctrl+Alt+Shift+S tuş birleşimi sürüşü hemen durdurur; klavyeyi dinlemeden çalışır. Nuvak'teki iptal düğmesi de aynı işi görür.",
      },
    ],
  },
  {
    id: "raporlar",
    title: "Raporlar",
    subtitle: "Notlar, görselleştirme, dışa aktarma",
    body: [
      { kind: "p", text: "Rapor görünümü her hasta için şunları gösterir:" },
      {
        kind: "ul",
        items: [
          "Tanılar, alerjiler ve uyarılar",
          "Laboratuvar sonuçları ve önceki 10 ölçüm",
          "Grafiklerle eğilimler ve aktif tedaviler",
          "Kültürler, taramalar ve mikrobiyoloji",
          "Görüntüleme raporları, klinik notlar ve konsültasyonlar",
        ],
      },
      {
        kind: "p",
        text: "Her hasta için kalıcı bir doktor notu tutabilirsiniz; otomatik kaydedilir ve şifreli saklanır. Görünüm temasını Ayarlar'dan seçersiniz.",
      },
      {
        kind: "p",
        text: "Rapor tek bir HTML dosyası olarak dışa aktarılır; doktor notları varsayılan olarak eklenir ve yanına bir not dosyası yazılır.",
      },
      {
        kind: "note",
        tone: "warn",
        text: "Dışa aktarılan dosya sonradan güncellenmez; notlarınızı ayrıca yedekleyin.",
      },
    ],
  },
];
