import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../components/Button";
import { FormError, TextField } from "../components/Field";
import { cloud_request } from "../cloud/client";
import { cloud_error_message } from "../cloud/errors";
import { useCloudAuth, useCloudUser } from "../cloud/sessionStore";
import { backupAfterKeyStep } from "../keys/backup";
import { AccountCard } from "./Brand";
import { evaluate_password } from "./password";
import { PasswordStrengthMeter } from "./PasswordStrengthMeter";

export const MUST_CHANGE_TEXT = {
  mismatch: "Yeni parola ile tekrarı eşleşmiyor.",
  sameAsTemporary: "Yeni parola, geçici paroladan farklı olmalı.",
  success: "Parolanız başarıyla güncellendi. Hesabınıza yönlendiriliyorsunuz...",
} as const;

/** How long the success line stays before the frame moves on. */
export const REDIRECT_MS = 1500;

/** The first failing check, in the screen's order, or null. */
export function mustChangeCheck(current: string, next: string, repeat: string, email: string): string | null {
  const pw = evaluate_password(next, email);
  if (!pw.acceptable) return pw.issues.join(". ");
  if (next !== repeat) return MUST_CHANGE_TEXT.mismatch;
  if (next === current) return MUST_CHANGE_TEXT.sameAsTemporary;
  return null;
}

export function MustChangePasswordScreen() {
  const user = useCloudUser();
  const email = user?.email ?? "";
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const redirect = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (redirect.current !== null && clearTimeout(redirect.current)), []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (sending || done || !current || !next || !repeat) return;
    const failure = mustChangeCheck(current, next, repeat, email);
    if (failure) {
      setError(failure);
      return;
    }
    setSending(true);
    setError(null);
    try {
      await cloud_request("me.passwordChange", { currentPassword: current, newPassword: next });
    } catch (err) {
      setError(cloud_error_message(err));
      setSending(false);
      return;
    }
    const userId = useCloudAuth.getState().user?.id;
    // The backup is sealed with the password: rebuilt with the new one once this device has the key.
    if (userId) void backupAfterKeyStep(userId, next, { kind: "rebuild" });
    setSending(false);
    setDone(true);
    redirect.current = setTimeout(() => {
      const u = useCloudAuth.getState().user;
      if (u && u.id === userId) useCloudAuth.setState({ user: { ...u, mustChangePassword: false } });
    }, REDIRECT_MS);
  };

  return (
    <AccountCard>
      <form onSubmit={(e) => void submit(e)} className="flex flex-col gap-4" noValidate>
        <h1 className="text-xl font-bold text-text">Yeni parola belirleyin</h1>
        <div role="note" className="flex flex-col gap-1 rounded-lg border border-warning bg-warning-tint p-4 text-sm">
          <p className="font-semibold">Parolanız sıfırlanmış</p>
          <p>
            Nuvak yöneticisi hesabınız için yeni geçici bir parola atadı. Devam etmek için kalıcı bir parola
            belirlemeniz gerekiyor. Bu işlem yapılmadan diğer ekranlara geçemezsiniz.
          </p>
          <p>
            Hesap: <strong>{email}</strong>
          </p>
        </div>
        <TextField
          label="Geçici parola (size iletilen)"
          type="password"
          autoComplete="current-password"
          value={current}
          onChange={(e) => setCurrent(e.target.value)}
        />
        <div className="flex flex-col gap-1">
          <TextField
            label="Yeni parola (en az 10 karakter)"
            type="password"
            autoComplete="new-password"
            value={next}
            onChange={(e) => setNext(e.target.value)}
          />
          <PasswordStrengthMeter password={next} email={email} />
        </div>
        <TextField
          label="Yeni parola (tekrar)"
          type="password"
          autoComplete="new-password"
          value={repeat}
          onChange={(e) => setRepeat(e.target.value)}
        />
        <FormError text={error} />
        {done && (
          <p role="status" className="rounded-lg bg-success-tint px-3 py-2 text-sm text-success">
            {MUST_CHANGE_TEXT.success}
          </p>
        )}
        <Button type="submit" disabled={sending || done || !current || !next || !repeat}>
          {sending ? "Güncelleniyor..." : "Parolayı Belirle"}
        </Button>
        <Button variant="link" className="self-center text-sm" onClick={() => void useCloudAuth.getState().logout()}>
          Çıkış yap
        </Button>
      </form>
    </AccountCard>
  );
}
