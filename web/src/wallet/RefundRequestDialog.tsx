import { useState } from "react";
import { cloud_request } from "../cloud/client";
import { format_money } from "../app/navigation";
import { Button, FormActions } from "../components/Button";
import { TextAreaField, TextField } from "../components/Field";
import { useSubmit } from "../components/useSubmit";
import { refund_check, REFUND_TEXT as T } from "./format";
import { useWalletStore } from "./walletStore";

/** The refund request of unused balance. */
export function RefundRequestDialog({ onClose }: { onClose: () => void }) {
  const balanceMinor = useWalletStore((s) => s.wallet?.balanceMinor ?? 0);
  const [amount, setAmount] = useState("");
  const [iban, setIban] = useState("");
  const [reason, setReason] = useState("");
  const { status, busy, error, submit } = useSubmit({
    check: () => refund_check({ amount, iban, reason }, balanceMinor),
    send: (checked) => cloud_request("me.wallet.refundRequest", checked.body),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    onDone: () => void useWalletStore.getState().refresh(),
  });

  if (status === "done") {
    return (
      <div className="flex flex-col gap-3 text-sm">
        <h2 className="text-lg font-semibold text-text">{T.resultTitle}</h2>
        <p className="text-text-muted">{T.resultBody}</p>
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
      <p className="text-text-muted">
        {T.intro} <strong className="text-text">{format_money(balanceMinor)}</strong>
      </p>
      <TextField
        label={T.amount}
        type="number"
        step={0.01}
        min={1}
        max={balanceMinor / 100}
        value={amount}
        onChange={(e) => setAmount(e.target.value)}
      />
      <TextField
        label={T.iban}
        placeholder={T.ibanPlaceholder}
        value={iban}
        onChange={(e) => setIban(e.target.value)}
      />
      <TextAreaField label={T.reason} rows={2} placeholder={T.reasonPlaceholder} value={reason} onChange={setReason} />
      <FormActions
        error={error}
        busy={busy}
        cancelText={T.cancel}
        submitText={T.submit}
        busyText={T.submitting}
        onCancel={onClose}
      />
    </form>
  );
}
