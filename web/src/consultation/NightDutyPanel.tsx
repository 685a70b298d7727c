// "Nöbet & Otomatik Giriş": the night-duty switch, the stored HBYS accounts with their form, and
// a silent connect with the chosen account. The typed password lives only in this component's
// state while the panel is open; it is sent as typed and emptied after a save.
import { useCallback, useEffect, useId, useState } from "react";
import { Button } from "../components/Button";
import { FIELD_CLASS, Switch } from "../components/Field";
import { Modal } from "../components/Modal";
import { useCloudUser } from "../cloud/sessionStore";
import { MANUAL_SESSION, useAuthStore } from "../hbys/authStore";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import {
  addCandidateDoctor,
  afterKeychain,
  connectButton,
  connectPlan,
  doctorsText,
  emptyForm,
  formFrom,
  moveDoctor,
  N,
  passwordAtHand,
  removeCandidateDoctor,
  saveArgs,
  saveButton,
  type AccountForm,
  type HbysAccountItem,
} from "./nightDuty";
import { useNightDutySettings } from "./consultationStore";

export interface NightDutyPanelProps {
  sidecarReady: boolean;
  onClose: () => void;
}

const small =
  "rounded px-1.5 text-xs text-text-muted hover:bg-bg-tertiary hover:text-text disabled:opacity-30 disabled:hover:bg-transparent focus-visible:outline-2 focus-visible:outline-accent";

export function NightDutyPanel({ sidecarReady, onClose }: NightDutyPanelProps) {
  const titleId = useId();
  const userId = useCloudUser()?.id ?? null;
  const nightDuty = useNightDutySettings((s) => s.enabled);
  const setNightDuty = useNightDutySettings((s) => s.setEnabled);
  const manualState = useAuthStore((s) => s.sessionStates[MANUAL_SESSION]?.state ?? null);
  const connecting = useAuthStore((s) => s.hbysConnecting);
  const storeError = useAuthStore((s) => s.hbysError);
  const attachHbys = useAuthStore((s) => s.attachHbys);
  const disconnectHbys = useAuthStore((s) => s.disconnectHbys);
  const clearHbysError = useAuthStore((s) => s.clearHbysError);

  const [accounts, setAccounts] = useState<HbysAccountItem[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [form, setForm] = useState<AccountForm>(emptyForm);
  const [saving, setSaving] = useState(false);
  const [localError, setLocalError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  // The account the automatic login uses (the last one saved with a password), if any.
  const [active, setActive] = useState<string | null>(null);
  const [noneActive, setNoneActive] = useState(false);

  const connected = manualState === "connected";
  const selectedAccount = accounts.find((a) => a.username === selected) ?? null;

  const loadActive = useCallback(async (): Promise<string | null> => {
    try {
      const name = await invoke_logged<string | null>("hbys_credentials_for_engine");
      const current = typeof name === "string" && name !== "" ? name : null;
      setActive(current);
      return current;
    } catch (e) {
      console.error(N.keychainFailed, e);
      return null;
    }
  }, []);

  const loadAccounts = useCallback(async (): Promise<HbysAccountItem[] | null> => {
    void loadActive();
    try {
      const list = await invoke_logged<HbysAccountItem[]>("hbys_accounts_list");
      const items = Array.isArray(list) ? list : [];
      setAccounts(items);
      return items;
    } catch (e) {
      console.error(N.listFailed, e);
      return null;
    }
  }, [loadActive]);

  useEffect(() => {
    void loadAccounts();
  }, [loadAccounts]);

  const close = () => {
    clearHbysError();
    setLocalError(null);
    onClose();
  };

  const select = (a: HbysAccountItem) => {
    setSelected(a.username);
    setForm(formFrom(a));
    setLocalError(null);
  };

  const newAccount = () => {
    setSelected(null);
    setForm(emptyForm());
    setLocalError(null);
  };

  const save = async () => {
    const checked = saveArgs(
      selectedAccount
        ? { ...form, birimAdi: selectedAccount.birimAdi, organizasyonId: selectedAccount.organizasyonId }
        : form,
      userId,
    );
    if (!checked.ok) {
      setLocalError(checked.error);
      return;
    }
    setSaving(true);
    setLocalError(null);
    setNoneActive(false);
    try {
      await invoke_logged("hbys_accounts_save", checked.args);
    } catch (e) {
      setLocalError(errorText(e));
      setSaving(false);
      return;
    }
    await loadAccounts();
    setSelected(checked.args.account.username);
    setForm((f) => ({ ...f, username: checked.args.account.username, password: "" }));
    setSaving(false);
  };

  const remove = async (username: string) => {
    setRemoving(null);
    const wasActive = username === active;
    try {
      await invoke_logged("hbys_accounts_remove", { username });
    } catch (e) {
      setLocalError(errorText(e));
      return;
    }
    const left = await loadAccounts();
    // The native side drops the automatic login with its account; the others stay as they were.
    if (wasActive && (left?.length ?? 0) > 0 && (await loadActive()) === null) setNoneActive(true);
    if (selected === username) newAccount();
  };

  const connect = async () => {
    let plan = connectPlan(selectedAccount, form);
    if (plan.kind === "ask-keychain") {
      let active: string | null = null;
      try {
        const name = await invoke_logged<string | null>("hbys_credentials_for_engine");
        active = typeof name === "string" ? name : null;
      } catch (e) {
        console.error(N.keychainFailed, e);
      }
      plan = afterKeychain(plan, active);
    }
    if (plan.kind === "error") {
      setLocalError(plan.text);
      return;
    }
    if (plan.kind !== "attach") return;
    setLocalError(null);
    await attachHbys(plan.login, plan.password);
  };

  const addDoctor = () => {
    setForm((f) => {
      const next = addCandidateDoctor(f.candidateDoctors, f.doctorInput);
      return { ...f, candidateDoctors: next.list, doctorInput: next.input };
    });
  };

  const saveBtn = saveButton(saving, selectedAccount !== null, form.username);
  const connectBtn = connectButton({
    connected,
    awaiting: manualState === "awaiting_user_login",
    connecting,
    sidecarReady,
    passwordAtHand: passwordAtHand(selectedAccount, form),
  });
  const error = storeError ?? localError;

  return (
    <Modal onClose={close} labelledBy={titleId} size="lg">
      <div className="flex flex-col gap-4 text-sm">
        <div className="flex items-center justify-between">
          <h2 id={titleId} className="text-lg font-semibold text-text">
            {N.title}
          </h2>
          <button
            type="button"
            aria-label={N.close}
            title={N.close}
            onClick={close}
            className="rounded px-2 py-1 text-text-muted hover:bg-bg-tertiary hover:text-text focus-visible:outline-2 focus-visible:outline-accent"
          >
            ✕
          </button>
        </div>

        {connected && (
          <div className="flex items-center justify-between rounded-lg border border-success bg-success-tint px-3 py-2">
            <span className="font-medium text-success">{N.sessionActive}</span>
            <Button variant="secondary" onClick={() => void disconnectHbys()}>
              {N.disconnect}
            </Button>
          </div>
        )}

        {error && (
          <div role="alert" className="rounded-lg border border-danger bg-danger-tint px-3 py-2 text-danger">
            {error}
          </div>
        )}

        <section className="flex flex-col gap-2 rounded-lg border border-border bg-bg-secondary p-3">
          <h3 className="font-semibold text-text">{N.dutyHeading}</h3>
          <p className="text-text-muted">{N.dutyText}</p>
          <Switch checked={nightDuty} onChange={setNightDuty} label={N.dutySwitch} />
          <p className="text-xs text-text-muted">
            <strong className="text-text">{N.kvkk1}</strong> {N.kvkk2} <strong className="text-text">{N.kvkk3}</strong>
            {N.kvkk4}
          </p>
        </section>

        <section className="flex flex-col gap-2">
          <h3 className="font-semibold text-text">{N.accountsHeading}</h3>
          {noneActive && (
            <p role="status" className="rounded-lg border border-warning bg-warning-tint px-3 py-2 text-text">
              {N.noneActive}
            </p>
          )}
          {accounts.length === 0 ? (
            <p className="text-text-muted">{N.noAccounts}</p>
          ) : (
            <div className="flex flex-wrap items-center gap-2">
              {accounts.map((a) => {
                const doctors = doctorsText(a.candidateDoctors);
                const isSelected = a.username === selected;
                return (
                  <div
                    key={a.username}
                    data-account={a.username}
                    className={`flex items-center rounded-full border text-xs ${isSelected ? "border-accent bg-accent-tint" : "border-border bg-bg"}`}
                  >
                    <button
                      type="button"
                      aria-pressed={isSelected}
                      title={N.chipTip(a.username, doctors)}
                      onClick={() => select(a)}
                      className="flex items-center gap-1.5 rounded-l-full py-1 pr-1 pl-3 text-text focus-visible:outline-2 focus-visible:outline-accent"
                    >
                      <span className="font-medium">{a.username}</span>
                      {doctors !== "" && <span className="text-text-muted">{doctors}</span>}
                      {a.hasSavedPassword && (
                        <span title={N.keyTip} aria-label={N.keyTip} data-key-mark>
                          🔑
                        </span>
                      )}
                      {a.username === active && (
                        <span
                          title={N.activeTip}
                          data-active-account
                          className="rounded bg-success-tint px-1.5 text-[10px] font-semibold text-success"
                        >
                          {N.activeMark}
                        </span>
                      )}
                    </button>
                    <button
                      type="button"
                      title={N.removeTip}
                      aria-label={N.removeTip}
                      onClick={() => setRemoving(a.username)}
                      className="rounded-r-full py-1 pr-3 pl-1 text-text-muted hover:text-danger focus-visible:outline-2 focus-visible:outline-accent"
                    >
                      ✕
                    </button>
                  </div>
                );
              })}
              <Button variant="link" className="text-xs" onClick={newAccount}>
                {N.newAccount}
              </Button>
            </div>
          )}
        </section>

        <section className="flex flex-col gap-3 rounded-lg border border-border p-3">
          <h3 className="font-semibold text-text">{selectedAccount ? N.editHeading : N.newHeading}</h3>
          <div className="grid grid-cols-2 gap-3">
            <label className="flex flex-col gap-1">
              <span className="font-medium text-text">{N.usernameLabel}</span>
              <input
                className={FIELD_CLASS}
                placeholder={N.usernamePlaceholder}
                value={form.username}
                readOnly={selectedAccount !== null}
                autoComplete="off"
                onChange={(e) => setForm((f) => ({ ...f, username: e.target.value }))}
              />
            </label>
            <label className="flex flex-col gap-1">
              <span className="font-medium text-text">{N.passwordLabel}</span>
              <input
                className={FIELD_CLASS}
                type="password"
                autoComplete="off"
                placeholder={selectedAccount?.hasSavedPassword ? N.passwordStored : N.passwordRequired}
                value={form.password}
                onChange={(e) => setForm((f) => ({ ...f, password: e.target.value }))}
              />
            </label>
          </div>
          <div className="flex flex-col gap-1">
            <span className="font-medium text-text">{N.doctorsLabel}</span>
            <p className="text-xs text-text-muted">{N.doctorsHint}</p>
            {form.candidateDoctors.length > 0 && (
              <ol className="flex flex-col gap-1">
                {form.candidateDoctors.map((d, i) => (
                  <li
                    key={`${i}-${d}`}
                    className="flex items-center gap-2 rounded border border-border bg-bg-secondary px-2 py-1"
                  >
                    <span className="w-5 text-right text-text-muted tabular-nums">{i + 1}.</span>
                    <span className="flex-1 text-text">{d}</span>
                    <button
                      type="button"
                      className={small}
                      title={N.moveUp}
                      aria-label={N.moveUp}
                      disabled={i === 0}
                      onClick={() =>
                        setForm((f) => ({ ...f, candidateDoctors: moveDoctor(f.candidateDoctors, i, -1) }))
                      }
                    >
                      ▲
                    </button>
                    <button
                      type="button"
                      className={small}
                      title={N.moveDown}
                      aria-label={N.moveDown}
                      disabled={i === form.candidateDoctors.length - 1}
                      onClick={() => setForm((f) => ({ ...f, candidateDoctors: moveDoctor(f.candidateDoctors, i, 1) }))}
                    >
                      ▼
                    </button>
                    <button
                      type="button"
                      className={small}
                      title={N.removeDoctor}
                      aria-label={N.removeDoctor}
                      onClick={() =>
                        setForm((f) => ({ ...f, candidateDoctors: removeCandidateDoctor(f.candidateDoctors, i) }))
                      }
                    >
                      ✕
                    </button>
                  </li>
                ))}
              </ol>
            )}
            <div className="flex gap-2">
              <input
                className={FIELD_CLASS}
                placeholder={N.doctorPlaceholder}
                aria-label={N.doctorPlaceholder}
                value={form.doctorInput}
                autoComplete="off"
                onChange={(e) => setForm((f) => ({ ...f, doctorInput: e.target.value }))}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    addDoctor();
                  }
                }}
              />
              <Button variant="secondary" disabled={form.doctorInput === ""} onClick={addDoctor}>
                {N.addDoctor}
              </Button>
            </div>
          </div>
        </section>

        <div className="flex justify-end gap-2">
          <Button variant="secondary" disabled={saveBtn.disabled} onClick={() => void save()}>
            {saveBtn.label}
          </Button>
          <Button disabled={connectBtn.disabled} title={connectBtn.tip} onClick={() => void connect()}>
            {connectBtn.label}
          </Button>
        </div>
      </div>

      {removing !== null && (
        <Modal onClose={() => setRemoving(null)} ariaLabel={N.removeTip} size="sm">
          <div className="flex flex-col gap-4 text-sm">
            <p className="text-text">{N.removeQuestion(removing)}</p>
            {removing === active && <p className="text-warning">{N.removeActiveWarning}</p>}
            <div className="flex justify-end gap-2">
              <Button variant="secondary" onClick={() => setRemoving(null)}>
                {N.removeCancel}
              </Button>
              <Button variant="danger" onClick={() => void remove(removing)}>
                {N.removeConfirm}
              </Button>
            </div>
          </div>
        </Modal>
      )}
    </Modal>
  );
}
