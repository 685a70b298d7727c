import { Button } from "../components/Button";
import { chainAlertEntry, WALLET_TEXT as T } from "./format";
import { useChainStatus, useWalletStore } from "./walletStore";
import { useState } from "react";

export interface LedgerChainAlertProps {
  /** Opens the problem report with `prefill` written in (the frame hands it in: the report sits
   *  above the wallet, whose balance it names). */
  onReport: (prefill: string) => void;
}

/** Under the header while the local mirror of the wallet ledger fails its check. */
export function LedgerChainAlert({ onReport }: LedgerChainAlertProps) {
  const chain = useChainStatus();
  const [resyncing, setResyncing] = useState(false);
  if (!chain || chain.valid) return null;
  const resync = () => {
    setResyncing(true);
    void useWalletStore
      .getState()
      .resyncLedger()
      .finally(() => setResyncing(false));
  };
  return (
    <div
      role="alert"
      className="flex items-start gap-3 border-b border-danger bg-danger-tint px-6 py-3 text-sm text-text"
    >
      <p className="flex-1">
        <strong>{T.alertTitle}</strong> {T.alertBody}
        {chain.brokenAtEntryId && (
          <>
            {" "}
            <span className="whitespace-nowrap">{chainAlertEntry(chain.brokenAtEntryId)}</span>
          </>
        )}{" "}
        {T.alertAdvice}
      </p>
      <Button variant="secondary" onClick={() => onReport(T.alertPrefill)}>
        {T.alertReport}
      </Button>
      <Button variant="danger" disabled={resyncing} onClick={resync}>
        {resyncing ? T.alertResyncing : T.alertResync}
      </Button>
    </div>
  );
}
