import { useState } from "react";
import { cloud_request } from "../cloud/client";
import { Button } from "../components/Button";
import { TextField } from "../components/Field";
import { useSubmit } from "../components/useSubmit";
import { CopyButton } from "./CopyButton";
import { full_date_time, topup_check, TOPUP_TEXT as T, WALLET_TEXT } from "./format";
import { useWalletStore } from "./walletStore";

interface TopUpAnswer {
  ibanReference: string;
  ibanInfo: { iban: string; accountHolder: string; bankName: string };
  expiresAt: string;
}

const COPY_MS = 1500;

function Row({ label, value, copy, strong }: { label: string; value: string; copy?: boolean; strong?: boolean }) {
  return (
    <div className="flex items-center gap-3 border-b border-border py-2 last:border-0">
      <span className="w-44 shrink-0 text-text-muted">{label}</span>
      <span
        className={`min-w-0 flex-1 font-mono break-all ${strong ? "rounded bg-accent-tint px-1.5 py-0.5 font-semibold text-accent" : "text-text"}`}
      >
        {value}
      </span>
      {copy && (
        <CopyButton value={value} label={WALLET_TEXT.copy} done={WALLET_TEXT.copied} ms={COPY_MS} name={label} />
      )}
    </div>
  );
}

/** The top-up request: an amount, then the bank transfer details with the personal reference. */
export function TopUpDialog({ onClose }: { onClose: () => void }) {
  const [amount, setAmount] = useState("100");
  const { busy, error, result, submit } = useSubmit({
    check: () => topup_check(amount),
    send: async (checked) => ({
      amount,
      answer: await cloud_request<TopUpAnswer>("me.wallet.topupRequest", checked.body),
    }),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    onDone: () => void useWalletStore.getState().refresh(),
  });

  if (result) {
    const a = result.answer;
    return (
      <div className="flex flex-col gap-3 text-sm">
        <h2 className="text-lg font-semibold text-text">{T.resultTitle}</h2>
        <p className="text-text-muted">
          {T.resultIntro} <strong className="text-text">{T.resultBold}</strong> {T.resultAfter}
        </p>
        <div className="rounded-lg border border-border bg-bg-secondary px-3">
          <Row label={T.rowAmount} value={`${result.amount} ₺`} />
          <Row label={T.rowReference} value={a.ibanReference} copy strong />
          <Row label={T.rowIban} value={a.ibanInfo?.iban ?? ""} copy />
          <Row label={T.rowHolder} value={a.ibanInfo?.accountHolder ?? ""} copy />
          <Row label={T.rowBank} value={a.ibanInfo?.bankName ?? ""} />
        </div>
        <p className="text-text-muted">
          {T.expiresBefore}
          <strong className="text-text">{full_date_time(a.expiresAt)}</strong>
          {T.expiresAfter}
        </p>
        <div className="flex justify-end">
          <Button onClick={onClose}>{T.done}</Button>
        </div>
      </div>
    );
  }

  return (
    <form
      noValidate
      className="flex flex-col gap-3 text-sm"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h2 className="text-lg font-semibold text-text">{T.title}</h2>
      <p className="text-text-muted">{T.intro}</p>
      <TextField
        label={T.amount}
        type="number"
        min={50}
        max={25000}
        step={1}
        value={amount}
        onChange={(e) => setAmount(e.target.value)}
        hint={error ? <span className="text-danger">{error}</span> : undefined}
      />
      <div className="flex flex-wrap gap-2">
        {T.quick.map((q) => (
          <Button key={q} variant="secondary" className="!px-3 !py-1" onClick={() => setAmount(String(q))}>
            {q} ₺
          </Button>
        ))}
      </div>
      <div className="flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose}>
          {T.cancel}
        </Button>
        <Button type="submit" disabled={busy}>
          {busy ? T.submitting : T.submit}
        </Button>
      </div>
    </form>
  );
}
