import { useState, type FormEvent } from "react";
import { Button } from "../components/Button";
import { FormError, TextField } from "../components/Field";
import { useCloudAuth, useCloudError, useCloudPending } from "../cloud/sessionStore";
import { Brand } from "./Brand";
import { KvkkNoticeDialog } from "./KvkkNoticeDialog";
import { RememberSwitch } from "./LoginForm";
import { PasswordStrengthMeter } from "./PasswordStrengthMeter";
import { registerCheck, registrationObject, type RegisterForm as Form } from "./register";
import { WorkplacePicker } from "./WorkplacePicker";

const EMPTY: Form = {
  firstName: "",
  lastName: "",
  email: "",
  phoneNumber: "",
  password: "",
  password2: "",
  inviteCode: "",
  kvkk: false,
  workplace: null,
};

export function RegisterForm({ onLogin }: { onLogin: () => void }) {
  const storeError = useCloudError();
  const pending = useCloudPending();
  const [form, setForm] = useState<Form>(EMPTY);
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState(false);

  // Editing any field clears both the form's and the store's error.
  const edit = <K extends keyof Form>(key: K, value: Form[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setError(null);
    if (useCloudAuth.getState().error) useCloudAuth.getState().clearError();
  };
  const text = (key: "firstName" | "lastName" | "email" | "phoneNumber" | "password" | "password2") => ({
    value: form[key],
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => edit(key, e.target.value),
    required: true,
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (pending) return;
    const failure = registerCheck(form);
    if (failure) {
      setError(failure);
      return;
    }
    void useCloudAuth.getState().register(registrationObject(form), remember);
  };

  const shown = error ?? storeError;
  return (
    <form onSubmit={submit} className="flex flex-col gap-4" noValidate>
      <Brand line="Yeni hesap oluşturun" />
      <div className="grid grid-cols-2 gap-3">
        <TextField label="Ad" autoComplete="given-name" {...text("firstName")} />
        <TextField label="Soyad" autoComplete="family-name" {...text("lastName")} />
      </div>
      <TextField label="Email" type="email" autoComplete="email" {...text("email")} />
      <TextField label="Telefon (örn. 0555 123 45 67)" type="tel" autoComplete="tel" {...text("phoneNumber")} />
      <WorkplacePicker value={form.workplace} onChange={(w) => edit("workplace", w)} />
      <div className="flex flex-col gap-1">
        <TextField
          label="Parola (en az 10 karakter)"
          type="password"
          autoComplete="new-password"
          {...text("password")}
          hint="Verilerinizin bulut yedeği parolanızla şifrelenir; güçlü bir parola yedeğinizi de güçlü korur."
        />
        <PasswordStrengthMeter password={form.password} email={form.email} />
      </div>
      <TextField label="Parola tekrar" type="password" autoComplete="new-password" {...text("password2")} />
      <TextField
        label="Davet kodu (varsa)"
        value={form.inviteCode}
        onChange={(e) => edit("inviteCode", e.target.value.toUpperCase())}
        hint="Nuvak şu an kapalı beta — davet kodu olmadan kayıt olamayabilirsiniz."
      />
      <div className="flex items-start gap-2 text-sm">
        <input
          id="register-kvkk"
          type="checkbox"
          className="mt-1 accent-accent"
          checked={form.kvkk}
          onChange={(e) => edit("kvkk", e.target.checked)}
          aria-label="KVKK onayı"
        />
        <p className="text-text-muted">
          <Button variant="link" onClick={() => setNotice(true)}>
            KVKK aydınlatma metnini
          </Button>{" "}
          <label htmlFor="register-kvkk">
            okudum ve hesabımın oluşturulması için kişisel verilerimin (ad, soyad, e-posta) işlendiği konusunda
            bilgilendirildim. Hasta verileri yalnızca cihazımda şifreli saklanır, sunucuya gönderilmez.
          </label>
        </p>
      </div>
      <RememberSwitch checked={remember} onChange={setRemember} />
      <FormError text={shown} />
      <Button type="submit" disabled={pending}>
        {pending ? "Oluşturuluyor..." : "Hesap Oluştur"}
      </Button>
      <Button variant="link" className="self-center text-sm" onClick={onLogin}>
        Hesabınız var mı? Giriş yapın
      </Button>
      {notice && <KvkkNoticeDialog onClose={() => setNotice(false)} />}
    </form>
  );
}
