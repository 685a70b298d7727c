// The texts of the key screens.
import { TEXT_KEYRING_UNAVAILABLE } from "../cloud/errors";
import type { KeyBlockReason } from "./bootstrap";

export const key_unavailable_texts: Record<KeyBlockReason, { title: string; body: string }> = {
  offline: {
    title: "Anahtar durumu doğrulanamadı",
    body: "Bu cihazda şifreleme anahtarınız bulunamadı ve buluttaki yedek durumunuz şu an doğrulanamıyor (çevrimdışı olabilirsiniz). Verilerinizin güvenliği için yeni bir anahtar ÜRETİLMEDİ — aksi halde önceki şifreli verileriniz okunamaz hale gelebilirdi. Lütfen internet bağlantınızı kontrol edip tekrar deneyin.",
  },
  keyring: {
    title: TEXT_KEYRING_UNAVAILABLE,
    body: "İşletim sisteminin anahtar deposu (Anahtar Zinciri / gnome-keyring / Kimlik Bilgisi Yöneticisi) şu an kilitli ya da erişilemez durumda. Anahtarınız okunamadığı için işlem güvenli şekilde durduruldu (yeni anahtar üretilmedi). Anahtar deposunu açıp tekrar deneyin.",
  },
  corrupt: {
    title: "Anahtar girişi bozuk",
    body: "Cihazınızdaki anahtar girişi bozuk görünüyor. Verilerinizin güvenliği için otomatik onarım yapılmadı ve yeni anahtar üretilmedi. Lütfen destek alın — manuel onarım gerekebilir.",
  },
};

export const RESTORE_TEXT = {
  title: "Anahtarınızı geri yükleyin",
  intro: "Bu cihazda şifreleme anahtarınız bulunamadı (yeni cihaz veya sistem sıfırlaması). Bulutta yedeğiniz var. ",
  introBold: "Nuvak hesabı parolanızı",
  introEnd: "girin — anahtarınız geri yüklensin ve verileriniz tekrar açılsın.",
  placeholder: "Nuvak hesabı parolanız",
  submit: "Geri Yükle",
  submitting: "Geri yükleniyor…",
  forgot: "Parolamı hatırlamıyorum",
  confirm: [
    "Parola olmadan yedek ",
    "açılamaz",
    ". Yeni bir anahtar oluşturursanız bu cihazdaki ",
    "eski şifreli verileriniz kalıcı olarak okunamaz",
    " hale gelir. Emin misiniz?",
  ],
  back: "Geri dön",
  giveUp: "Yeni anahtar oluştur",
  wrongPassword: "Parola hatalı. Yedeğiniz yalnız doğru Nuvak hesabı parolanızla açılır.",
  failedPrefix: "Geri yükleme başarısız: ",
  retry: "Tekrar Dene",
} as const;
