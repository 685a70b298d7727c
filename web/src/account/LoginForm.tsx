import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../components/Button";
import { FormError, Switch, TextField } from "../components/Field";
import { invoke_logged } from "../lib/ipc";
import { useCloudAuth, useCloudError, useCloudPending } from "../cloud/sessionStore";
import { Brand } from "./Brand";

const REMEMBER_TEXT = {
  label: "Beni hatırla",
  on: "Bu cihazda otomatik giriş",
  off: "Yalnızca bu oturum için",
} as const;

// Whether the session outlives this run of the application; the sign-in and registration forms
// both offer it.
export function RememberSwitch({ checked, onChange }: { checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Switch
      checked={checked}
      onChange={onChange}
      label={REMEMBER_TEXT.label}
      hint={checked ? REMEMBER_TEXT.on : REMEMBER_TEXT.off}
    />
  );
}

export function LoginForm({ onRegister, onReset }: { onRegister: () => void; onReset: () => void }) {
  const error = useCloudError();
  const pending = useCloudPending();
  const [known, setKnown] = useState<string[] | null>(null);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(true);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  // The form may have stood before the app took it over (see signInFrame.ts): what was typed
  // into it then is taken as typed.
  useEffect(() => {
    const typedEmail = emailRef.current?.value;
    const typedPassword = passwordRef.current?.value;
    if (typedEmail) setEmail(typedEmail);
    if (typedPassword) setPassword(typedPassword);
  }, []);

  useEffect(() => {
    let live = true;
    invoke_logged<string[]>("cloud_get_known_emails").then(
      (list) => live && setKnown(Array.isArray(list) ? list : []),
      () => live && setKnown([]),
    );
    return () => {
      live = false;
    };
  }, []);

  // The e-mail field takes the focus only when there is no list to choose from, and nothing else
  // has it (the doctor may have gone to a field before the app took the form over).
  useEffect(() => {
    const free = document.activeElement === null || document.activeElement === document.body;
    if (known !== null && known.length === 0 && free) emailRef.current?.focus();
  }, [known]);

  const clearError = () => {
    if (useCloudAuth.getState().error) useCloudAuth.getState().clearError();
  };

  const choose = (address: string) => {
    setEmail(address);
    clearError();
    passwordRef.current?.focus();
  };

  const remove = async (address: string) => {
    try {
      await invoke_logged("cloud_remove_known_email", { email: address });
      setKnown((list) => (list ?? []).filter((e) => e !== address));
    } catch {
      // the entry stays
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (pending || !email || !password) return;
    void useCloudAuth.getState().login({ email, password }, remember);
  };

  return (
    <form onSubmit={submit} className="flex flex-col gap-4" noValidate>
      <Brand line="Hekim için yerel masaüstü uygulaması" />
      {known && known.length > 0 && (
        <div className="flex flex-col gap-2">
          <p className="text-xs font-semibold tracking-wide text-text-muted uppercase">Son giriş yapan hesaplar</p>
          <ul className="flex flex-col gap-1">
            {known.map((address) => (
              <li
                key={address}
                className="flex items-center gap-2 rounded-lg border border-border px-2 py-1.5 hover:bg-bg-secondary"
              >
                <button
                  type="button"
                  className="flex flex-1 items-center gap-2 text-left text-sm"
                  onClick={() => choose(address)}
                >
                  <span
                    aria-hidden="true"
                    className="flex h-7 w-7 items-center justify-center rounded-full bg-accent-tint font-semibold text-accent"
                  >
                    {address.charAt(0).toUpperCase()}
                  </span>
                  {address}
                </button>
                <button
                  type="button"
                  aria-label="Bu hesabı listeden kaldır"
                  title="Bu hesabı listeden kaldır"
                  className="px-1 text-text-muted hover:text-danger"
                  onClick={() => void remove(address)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          <p className="text-xs text-text-muted">Hesabı seç ve parolanı gir, ya da yeni hesap kullan.</p>
        </div>
      )}
      <TextField
        ref={emailRef}
        label="Email"
        type="email"
        placeholder="Email adresiniz"
        autoComplete="username"
        value={email}
        onChange={(e) => {
          setEmail(e.target.value);
          clearError();
        }}
      />
      <TextField
        ref={passwordRef}
        label="Parola"
        type="password"
        placeholder="Parolanız"
        autoComplete="current-password"
        value={password}
        onChange={(e) => {
          setPassword(e.target.value);
          clearError();
        }}
      />
      <RememberSwitch checked={remember} onChange={setRemember} />
      <FormError text={error} />
      <Button type="submit" disabled={pending || !email || !password}>
        {pending ? "Giriş yapılıyor..." : "Giriş Yap"}
      </Button>
      <div className="flex justify-between text-sm">
        <Button variant="link" onClick={onRegister}>
          Hesap oluştur
        </Button>
        <Button variant="link" onClick={onReset}>
          Parolamı unuttum
        </Button>
      </div>
    </form>
  );
}
