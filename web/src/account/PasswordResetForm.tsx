import { Button } from "../components/Button";

/** Password reset runs through the beta owner for now: the form explains it and calls nothing. */
export function PasswordResetForm({ onBack }: { onBack: () => void }) {
  return (
    <div className="flex flex-col gap-4">
      <h1 className="text-xl font-bold text-text">Parola sıfırlama</h1>
      <div role="note" className="flex flex-col gap-2 rounded-lg border border-warning bg-warning-tint p-4 text-sm">
        <p className="font-semibold text-text">Beta dönemindeyiz</p>
        <p>
          Otomatik mail gönderimi şu an kapalı. Parola sıfırlamak için Nuvak beta sahibine ulaşın (WhatsApp veya
          tanıdığınız iletişim kanalı). Sizinle iletişime geçilecek ve yeni geçici parola gönderilecek.
        </p>
        <p>Yeni parolayla giriş yaptığınızda Nuvak sizden parolayı değiştirmenizi isteyecek.</p>
      </div>
      <div className="flex justify-end gap-2">
        <Button variant="secondary" onClick={onBack}>
          Vazgeç
        </Button>
        <Button onClick={onBack}>Giriş sayfasına dön</Button>
      </div>
    </div>
  );
}
