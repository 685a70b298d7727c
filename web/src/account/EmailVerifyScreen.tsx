import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../components/Button";
import { FormError, TextField } from "../components/Field";
import { cloud_request } from "../cloud/client";
import { CloudHttpError, cloud_error_message } from "../cloud/errors";
import { useCloudAuth, useCloudUser, type CloudUser } from "../cloud/sessionStore";
import { AccountCard } from "./Brand";
import { REDIRECT_MS } from "./MustChangePasswordScreen";

export const VERIFY_TEXT = {
  blank: "Token boş — mail'inizdeki bağlantıyı tıklayın veya token'ı yapıştırın.",
  verified: "E-posta adresiniz doğrulandı. Yönlendiriliyorsunuz...",
  expired: "Bağlantı süresi doldu. Aşağıdan yeniden gönderim talep edin.",
  invalid: "Doğrulama bağlantısı geçersiz. Token'ı kontrol edin veya aşağıdan yeniden gönderim talep edin.",
  resent: (email: string) => `Doğrulama maili ${email} adresine yeniden gönderildi.`,
  countdown: (n: number) => `Yeniden gönder (${n} sn)`,
  confirmLogout: "Çıkış yapmak istediğinize emin misiniz?",
} as const;

/** The prefix the cloud's verification tokens begin with. */
export const VERIFY_TOKEN_PREFIX = "ev_";
export const RESEND_COOLDOWN_S = 30;

/**
 * The verification token carried by the window's address, removed from the address at once so it
 * stays out of the history (and of anything that records addresses).
 */
export function takeAddressToken(): string | null {
  const url = new URL(window.location.href);
  const token = url.searchParams.get("token");
  if (token === null) return null;
  url.searchParams.delete("token");
  window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
  return token || null;
}

/** What a failed verification says. The token codes name the verification token here, not the
 *  session: the session's own text ("Oturumunuz sona erdi…") would send a signed-in doctor away. */
export function verifyFailure(e: unknown): string {
  if (e instanceof CloudHttpError && e.payload.code === "TOKEN_EXPIRED") return VERIFY_TEXT.expired;
  if (e instanceof CloudHttpError && e.payload.code === "TOKEN_INVALID") return VERIFY_TEXT.invalid;
  return cloud_error_message(e);
}

export function EmailVerifyScreen() {
  const user = useCloudUser();
  const email = user?.email ?? "";
  const [token, setToken] = useState("");
  const [verifying, setVerifying] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [verified, setVerified] = useState(false);
  const [left, setLeft] = useState(0);
  const timers = useRef<{ redirect?: ReturnType<typeof setTimeout>; tick?: ReturnType<typeof setInterval> }>({});

  useEffect(() => {
    const t = timers.current;
    return () => {
      if (t.redirect !== undefined) clearTimeout(t.redirect);
      if (t.tick !== undefined) clearInterval(t.tick);
    };
  }, []);

  const verify = async (raw: string) => {
    const value = raw.trim();
    if (!value) {
      setError(VERIFY_TEXT.blank);
      return;
    }
    setVerifying(true);
    setError(null);
    setInfo(null);
    try {
      const answer = await cloud_request<{ user?: CloudUser } | null>("auth.verifyEmail", { token: value });
      setVerified(true);
      const next = answer?.user;
      timers.current.redirect = setTimeout(() => {
        if (next && typeof next === "object" && next.id === useCloudAuth.getState().user?.id)
          useCloudAuth.setState({ user: next });
      }, REDIRECT_MS);
    } catch (e) {
      setError(verifyFailure(e));
    } finally {
      setVerifying(false);
    }
  };

  // A verification link opened the application: take its token and verify without a click.
  useEffect(() => {
    const fromAddress = takeAddressToken();
    if (fromAddress) {
      setToken(fromAddress);
      void verify(fromAddress);
    }
    // once, on mount
  }, []);

  const resend = async () => {
    if (!email || left > 0 || sending) return;
    setSending(true);
    setError(null);
    setInfo(null);
    try {
      await cloud_request("auth.resendVerifyEmail", { email });
      setInfo(VERIFY_TEXT.resent(email));
      setLeft(RESEND_COOLDOWN_S);
      const tick = setInterval(() => {
        setLeft((n) => {
          if (n <= 1) clearInterval(tick);
          return Math.max(0, n - 1);
        });
      }, 1000);
      timers.current.tick = tick;
    } catch (e) {
      setError(cloud_error_message(e));
    } finally {
      setSending(false);
    }
  };

  const logout = () => {
    if (window.confirm(VERIFY_TEXT.confirmLogout)) void useCloudAuth.getState().logout();
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!verifying && token) void verify(token);
  };

  return (
    <AccountCard>
      <form onSubmit={submit} className="flex flex-col gap-4" noValidate>
        <h1 className="text-xl font-bold text-text">E-postanızı doğrulayın</h1>
        <p className="text-sm">Hesabınızı kullanmaya devam edebilmek için mail adresinizi doğrulamanız gerekiyor.</p>
        <p className="rounded-lg bg-bg-secondary px-3 py-2 text-sm font-medium">{email}</p>
        <p className="text-sm text-text-muted">
          Size gönderdiğimiz maildeki <strong className="text-text">“E-postamı doğrula”</strong> bağlantısını tıklayın.
          Bağlantı çalışmazsa maildeki token'ı aşağıdaki alana yapıştırın. Mail gelmediyse spam klasörüne bakın ya da{" "}
          <strong className="text-text">“Yeniden gönder”</strong> düğmesini kullanın.
        </p>
        <TextField
          label="Doğrulama token'ı (manuel)"
          placeholder={`${VERIFY_TOKEN_PREFIX}...`}
          autoComplete="off"
          spellCheck={false}
          value={token}
          onChange={(e) => setToken(e.target.value)}
        />
        <FormError text={error} />
        {verified && (
          <p role="status" className="rounded-lg bg-success-tint px-3 py-2 text-sm text-success">
            {VERIFY_TEXT.verified}
          </p>
        )}
        {info && !verified && (
          <p role="status" className="rounded-lg bg-accent-tint px-3 py-2 text-sm text-text">
            {info}
          </p>
        )}
        <Button type="submit" disabled={verifying || verified || !token}>
          {verifying ? "Doğrulanıyor..." : "Doğrula"}
        </Button>
        <Button variant="secondary" disabled={!email || left > 0 || sending || verified} onClick={() => void resend()}>
          {sending ? "Gönderiliyor..." : left > 0 ? VERIFY_TEXT.countdown(left) : "Doğrulama mailini yeniden gönder"}
        </Button>
        <Button variant="link" className="self-center text-sm" onClick={logout}>
          Çıkış yap
        </Button>
      </form>
    </AccountCard>
  );
}
