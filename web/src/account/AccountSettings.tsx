import { useEffect, useRef, useState, type ReactNode } from "react";
import { cloud_request, getWorkplaces, type Workplaces } from "../cloud/client";
import { cloud_error_message } from "../cloud/errors";
import { useCloudAuth, useCloudUser, type CloudUser } from "../cloud/sessionStore";
import { Button } from "../components/Button";
import { FIELD_CLASS, TextField } from "../components/Field";
import { backupAfterKeyStep, KEY_BACKUP_VERSION, type KeyBackup, type KeyBackupStatus } from "../keys/backup";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { trUpper } from "../lib/turkish";
import { avatarLetter, SIGN_OUT_CONFIRM } from "./identity";
import { WalletUsageCard } from "../wallet/WalletUsageCard";
import type { Workplace } from "./register";
import {
  ACCOUNT_TEXT as T,
  KEY_BACKUP_TEXT as K,
  PASSWORD_ROW_CLOSE_MS,
  PASSWORD_TEXT as P,
  passwordChangeCheck,
  RESEND_COOLDOWN_S,
  RESEND_TEXT as R,
  workplaceView,
} from "./settings";
import { WorkplacePicker } from "./WorkplacePicker";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-xl border border-border bg-bg-secondary p-4 text-sm">
      <h3 className="text-xs font-semibold tracking-wide text-text-muted">{trUpper(title)}</h3>
      {children}
    </section>
  );
}

function ProfileCard({ user }: { user: CloudUser }) {
  const logout = () => void useCloudAuth.getState().logout();
  return (
    <Section title={T.profile}>
      <div className="flex items-center gap-3">
        <span
          aria-hidden="true"
          className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full bg-accent text-lg font-semibold text-on-accent"
        >
          {avatarLetter(user.firstName)}
        </span>
        <div className="min-w-0 flex-1">
          <p className="font-semibold text-text">
            {user.firstName ?? ""} {user.lastName ?? ""}
          </p>
          <p className="text-text-muted">{user.email}</p>
        </div>
        <Button variant="secondary" onClick={logout}>
          {T.switchAccount}
        </Button>
        <Button
          variant="secondary"
          onClick={() => {
            if (window.confirm(SIGN_OUT_CONFIRM)) logout();
          }}
        >
          {T.signOut}
        </Button>
      </div>
    </Section>
  );
}

function WorkplaceSettings({ user }: { user: CloudUser }) {
  const [catalogue, setCatalogue] = useState<Workplaces | null>(null);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState<Workplace | null>(null);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const current = (user.workplace as Workplace | null | undefined) ?? null;

  useEffect(() => {
    let live = true;
    getWorkplaces().then(
      (data) => live && setCatalogue({ orgs: data?.orgs ?? [], units: data?.units ?? [] }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const save = async () => {
    setSaving(true);
    try {
      const workplace = draft?.orgId ? draft : null;
      const answer = await cloud_request<{ user: CloudUser }>("me.patch", { workplace });
      useCloudAuth.setState({ user: answer.user });
      await useCloudAuth.getState().refreshBuiltins();
      setEditing(false);
      setMessage(T.saved);
    } catch (e) {
      setMessage(cloud_error_message(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Section title={T.workplace}>
      {editing ? (
        <div className="flex flex-col gap-2">
          <WorkplacePicker compact value={draft} onChange={setDraft} />
          <div className="flex justify-end gap-2">
            <Button variant="secondary" onClick={() => setEditing(false)}>
              {T.cancel}
            </Button>
            <Button disabled={saving} onClick={() => void save()}>
              {saving ? T.saving : T.save}
            </Button>
          </div>
        </div>
      ) : (
        <div className="flex items-center gap-3">
          <div className="flex-1">
            <p className="text-text" data-testid="workplace-view">
              {workplaceView(current, catalogue)}
            </p>
            <p className="text-xs text-text-muted">{T.workplaceHint}</p>
          </div>
          <Button
            variant="secondary"
            onClick={() => {
              setDraft(current ? { ...current } : null);
              setMessage(null);
              setEditing(true);
            }}
          >
            {T.edit}
          </Button>
        </div>
      )}
      {message && <p className={message === T.saved ? "text-success" : "text-danger"}>{message}</p>}
    </Section>
  );
}

function PasswordChangeForm({ user, onSuccess }: { user: CloudUser; onSuccess: () => void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  if (done) return <p className="text-success">{P.success}</p>;

  const submit = async () => {
    const refusal = passwordChangeCheck(current, next, repeat);
    if (refusal) {
      setError(refusal);
      return;
    }
    setError(null);
    setRunning(true);
    try {
      await cloud_request("me.passwordChange", { currentPassword: current, newPassword: next });
      // The backup is sealed with the password: rebuild it with the new one, without waiting.
      void backupAfterKeyStep(user.id, next, { kind: "rebuild" });
      setCurrent("");
      setNext("");
      setRepeat("");
      setDone(true);
      onSuccess();
    } catch (e) {
      setError(cloud_error_message(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <form
      noValidate
      className="flex flex-col gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <TextField
        label={P.current}
        type="password"
        autoFocus
        value={current}
        onChange={(e) => setCurrent(e.target.value)}
      />
      <TextField label={P.next} type="password" value={next} onChange={(e) => setNext(e.target.value)} />
      <TextField label={P.repeat} type="password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
      {error && <p className="text-danger">{error}</p>}
      <Button type="submit" className="self-start" disabled={running || !current || !next || !repeat}>
        {running ? P.running : P.submit}
      </Button>
    </form>
  );
}

export function VerifyEmailResendButton({ email }: { email: string | null | undefined }) {
  const [sending, setSending] = useState(false);
  const [left, setLeft] = useState(0);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(t);
  }, [left]);

  const send = async () => {
    if (!email) return;
    setSending(true);
    try {
      await cloud_request("auth.resendVerifyEmail", { email });
      setMessage({ ok: true, text: R.sent });
      setLeft(RESEND_COOLDOWN_S);
    } catch {
      setMessage({ ok: false, text: R.failed });
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="flex flex-col items-end gap-1">
      <Button variant="secondary" disabled={sending || left > 0 || !email} onClick={() => void send()}>
        {sending ? R.sending : left > 0 ? R.cooldown(left) : R.idle}
      </Button>
      {message && <p className={message.ok ? "text-success" : "text-danger"}>{message.text}</p>}
    </div>
  );
}

function KeyBackupCard({ user }: { user: CloudUser }) {
  const [status, setStatus] = useState<KeyBackupStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);

  const load = async () => {
    try {
      setStatus(await cloud_request<KeyBackupStatus>("me.keyBackup.status"));
    } catch {
      setStatus(null);
    }
  };
  useEffect(() => {
    void load();
  }, []);

  const backup = async () => {
    setRunning(true);
    try {
      const built = await invoke_logged<KeyBackup>("crypto_build_key_backup", { userId: user.id, password });
      await cloud_request("me.keyBackup.put", {
        blob: built.blob,
        kdfParams: built.kdfParams,
        keyVersion: KEY_BACKUP_VERSION,
      });
      setPassword("");
      setOpen(false);
      setMessage({ ok: true, text: K.done });
      void load();
    } catch (e) {
      setMessage({ ok: false, text: K.failed(errorText(e)) });
    } finally {
      setRunning(false);
    }
  };

  const exists = status?.exists === true;
  return (
    <div className="flex flex-col gap-2 border-t border-border pt-3">
      <div className="flex items-start gap-3">
        <div className="flex-1">
          <p className="font-medium text-text">{K.title}</p>
          <p className={exists ? "text-text-muted" : "text-warning"}>{exists ? K.exists(status?.updatedAt) : K.none}</p>
          {exists && status?.lastReadAt && <p className="text-warning">{K.lastRead(status.lastReadAt)}</p>}
        </div>
        <Button variant="secondary" onClick={() => setOpen(!open)}>
          {open ? K.close : K.renew}
        </Button>
      </div>
      {open && (
        <form
          noValidate
          className="flex flex-col gap-2 rounded-lg border border-border bg-bg p-3"
          onSubmit={(e) => {
            e.preventDefault();
            void backup();
          }}
        >
          <p className="text-xs text-text-muted">{K.note}</p>
          <div className="flex gap-2">
            <input
              type="password"
              aria-label={K.placeholder}
              placeholder={K.placeholder}
              className={FIELD_CLASS}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <Button type="submit" disabled={running || password === ""}>
              {running ? K.running : K.backup}
            </Button>
          </div>
        </form>
      )}
      {message && <p className={message.ok ? "text-success" : "text-danger"}>{message.text}</p>}
    </div>
  );
}

function SecuritySettings({ user }: { user: CloudUser }) {
  const [passwordOpen, setPasswordOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);
  return (
    <Section title={T.security}>
      <div className="flex flex-col gap-2">
        <div className="flex items-start gap-3">
          <div className="flex-1">
            <p className="font-medium text-text">{T.password}</p>
            <p className="text-text-muted">{T.passwordHint}</p>
          </div>
          <Button variant="secondary" onClick={() => setPasswordOpen(!passwordOpen)}>
            {passwordOpen ? T.close : T.change}
          </Button>
        </div>
        {passwordOpen && (
          <PasswordChangeForm
            user={user}
            onSuccess={() => {
              closeTimer.current = setTimeout(() => setPasswordOpen(false), PASSWORD_ROW_CLOSE_MS);
            }}
          />
        )}
      </div>
      <div className="flex items-start gap-3 border-t border-border pt-3">
        <div className="flex-1">
          <p className="font-medium text-text">{T.emailVerify}</p>
          <p className="text-text-muted">{user.emailVerifiedAt ? T.verified : T.notVerified}</p>
        </div>
        {user.emailVerifiedAt ? (
          <span className="font-semibold text-success">{T.verifiedMark}</span>
        ) : (
          <VerifyEmailResendButton email={user.email} />
        )}
      </div>
      <KeyBackupCard user={user} />
    </Section>
  );
}

/** The "Hesap" tab of the settings page. */
export function AccountSettings() {
  const user = useCloudUser();
  if (!user) return <p className="text-sm text-text-muted">{T.notLoaded}</p>;
  return (
    <div className="flex flex-col gap-4">
      <ProfileCard user={user} />
      <WorkplaceSettings user={user} />
      <SecuritySettings user={user} />
      <Section title={T.wallet}>
        <WalletUsageCard />
      </Section>
    </div>
  );
}
