// The personal-data notice (KVKK) and its per-user acknowledgement on this device.
import type { SessionEvent } from "../cloud/sessionStore";
import { storageGet, storageSet, type StorageKey } from "../lib/storage";

export const KVKK_NOTICE_VERSION = 2;

const ackKey = (userId: string): StorageKey => `nuvak:kvkk-notice-ack:${userId}`;

/** Due when nothing is stored for the user, the value is not a number, or it is below 2. */
export function isKvkkNoticeDue(userId: string): boolean {
  const stored = storageGet("local", ackKey(userId));
  if (stored === null) return true;
  const version = Number(stored);
  return Number.isNaN(version) || stored.trim() === "" || version < KVKK_NOTICE_VERSION;
}

export function ackKvkk(userId: string): void {
  storageSet("local", ackKey(userId), String(KVKK_NOTICE_VERSION));
}

/** Follows the cloud session (the frame registers it): consent was given in the registration
 *  form, so the notice need not show again for the new user. */
export function kvkkOnSessionEvent(event: SessionEvent): void {
  if (event.kind === "registered") ackKvkk(event.user.id);
}

export const KVKK_TITLE = "KVKK Aydınlatma Metni";

export const KVKK_INTRO =
  "6698 sayılı Kişisel Verilerin Korunması Kanunu (KVKK) uyarınca, Nuvak hesabınız kapsamında işlenen kişisel verileriniz hakkında sizi bilgilendirmek isteriz.";

export const KVKK_SECTIONS: readonly { title: string; paragraphs: readonly string[] }[] = [
  {
    title: "1. Veri sorumlusu",
    paragraphs: [
      "Nuvak hesabınızla ilgili kişisel verilerinizin veri sorumlusu Nuvak ekibidir. Başvurularınızı uygulamadaki geri bildirim kanalından iletebilirsiniz.",
    ],
  },
  {
    title: "2. İşlenen kişisel verileriniz",
    paragraphs: [
      "Hesabınız için adınız, soyadınız, e-posta adresiniz, telefon numaranız ve isteğe bağlı olarak kurumunuz ile biriminiz işlenir.",
      "Ayrıca kullanım bilgileri işlenir: uygulamanın son başlatılma zamanı, uygulama sürümü, işletim sistemi ve her kurulum için rastgele üretilen bir kimlik.",
    ],
  },
  {
    title: "3. Hasta verileri sunucuya gönderilmez",
    paragraphs: [
      "Hasta verileri hiçbir zaman sunucularımıza gönderilmez; yalnızca cihazınızda, şifreli olarak saklanır.",
    ],
  },
  {
    title: "4. İşleme amaçları ve hukuki sebebi",
    paragraphs: [
      "Verileriniz hesabınızın oluşturulması ve yönetimi, hizmetin sunulması, kullanım bedellerinin hesaplanması, güvenlik ve destek amaçlarıyla; sözleşmenin kurulması ve ifası ile meşru menfaat hukuki sebeplerine dayanılarak işlenir.",
    ],
  },
  {
    title: "5. Verilerin aktarımı",
    paragraphs: [
      "Verileriniz yalnızca hizmetin sunulması için gerekli altyapı hizmet sağlayıcılarına ve kanunen yetkili kurumlara, gerekli ölçüde aktarılabilir.",
    ],
  },
  {
    title: "6. Toplama yöntemi",
    paragraphs: [
      "Verileriniz kayıt formu ve uygulamanın kullanımı sırasında elektronik ortamda, otomatik yollarla toplanır.",
    ],
  },
  {
    title: "7. Saklama süresi",
    paragraphs: [
      "Araç çalıştırma kayıtları en fazla 180 gün, günlük kullanım özetleri en fazla 13 ay saklanır. Hesap bilgileriniz hesabınız açık kaldığı sürece saklanır.",
    ],
  },
  {
    title: "8. Haklarınız (KVKK md. 11)",
    paragraphs: [
      "Kişisel verilerinizin işlenip işlenmediğini öğrenme, bilgi talep etme, düzeltilmesini veya silinmesini isteme, aktarıldığı üçüncü kişileri bilme, itiraz etme ve zararın giderilmesini talep etme haklarına sahipsiniz.",
    ],
  },
];

export const KVKK_CLOSING = "Bu metin güncellenebilir; güncel hali uygulamada yayımlanır.";
