import { useEffect, useState } from "react";
import { useCloudUser } from "../cloud/sessionStore";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import {
  cardAmount,
  cardDate,
  cardKindLabel,
  formatBalance,
  formatLiraPlain,
  visibleNote,
  WALLET_TEXT as T,
} from "./format";
import { RefundRequestDialog } from "./RefundRequestDialog";
import { TopUpDialog } from "./TopUpDialog";
import { WalletLedgerWindow } from "./WalletLedgerWindow";
import { useRecentTransactions, useWallet, useWalletLoading, useWalletStore } from "./walletStore";

export const CARD_TEXT = {
  title: "Bakiye & Kullanım",
  balance: "Bakiye",
  refresh: "Bakiyeyi yenile",
  topUp: "+ Bakiye yükle (IBAN)",
  recent: "Son işlemler",
  all: "Tümünü gör →",
  refund: "Bakiye iadesi talep et",
} as const;

type Open = "topup" | "refund" | "ledger" | null;

/** The balance, the recent transactions and the ways to top up, see everything and refund. */
export function WalletUsageCard() {
  const wallet = useWallet();
  const recent = useRecentTransactions();
  const loading = useWalletLoading();
  const userId = useCloudUser()?.id ?? null;
  const [open, setOpen] = useState<Open>(null);

  useEffect(() => {
    void useWalletStore.getState().refresh();
  }, []);

  const close = () => setOpen(null);
  const pending = wallet?.pendingTopUpsMinor ?? 0;

  return (
    <div className="flex flex-col gap-3 text-sm">
      <div className="flex items-center gap-2">
        <span className="text-text-muted">{CARD_TEXT.balance}</span>
        <Button
          variant="secondary"
          className="!px-2 !py-0.5 text-xs"
          title={CARD_TEXT.refresh}
          aria-label={CARD_TEXT.refresh}
          disabled={loading}
          onClick={() => void useWalletStore.getState().refresh()}
        >
          {loading ? "…" : "↻"}
        </Button>
      </div>
      <div className="flex items-baseline gap-3">
        <span className="text-2xl font-bold text-text" data-testid="wallet-balance">
          {formatBalance(wallet?.balanceMinor)}
        </span>
        {pending > 0 && (
          <span className="text-warning">
            {T.pendingPrefix}
            {formatLiraPlain(pending)}
          </span>
        )}
      </div>
      <Button className="self-start" onClick={() => setOpen("topup")}>
        {CARD_TEXT.topUp}
      </Button>
      <div className="flex items-center justify-between">
        <h4 className="font-semibold text-text">{CARD_TEXT.recent}</h4>
        {userId && (
          <Button variant="link" onClick={() => setOpen("ledger")}>
            {CARD_TEXT.all}
          </Button>
        )}
      </div>
      {recent.length === 0 ? (
        <p className="text-text-muted">{T.noTransactions}</p>
      ) : (
        <ul className="flex flex-col divide-y divide-border rounded-lg border border-border">
          {recent.map((t) => {
            const note = visibleNote(t.note);
            const credit = t.amountTry >= 0;
            return (
              <li key={t.id} className="flex items-start gap-3 px-3 py-2">
                <div className="min-w-0 flex-1">
                  <div className={`font-medium ${credit ? "text-success" : "text-danger"}`}>
                    {cardKindLabel(t.kind)}
                  </div>
                  {note && <div className="truncate text-text-muted">{note}</div>}
                  <div className="text-xs text-text-subtle">{cardDate(t.createdAt)}</div>
                </div>
                <div className="text-right">
                  <div className={credit ? "text-success" : "text-danger"}>{cardAmount(t.amountTry)}</div>
                  <div className="text-xs text-text-muted">
                    {T.afterPrefix}
                    {t.balanceAfterTry} ₺
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <Button variant="link" className="self-start" onClick={() => setOpen("refund")}>
        {CARD_TEXT.refund}
      </Button>
      {open === "topup" && (
        <Modal onClose={close} closeOnEscape={false} closeOnOverlay={false} ariaLabel="Bakiye yükle" size="lg">
          <TopUpDialog onClose={close} />
        </Modal>
      )}
      {open === "refund" && (
        <Modal onClose={close} closeOnEscape={false} closeOnOverlay={false} ariaLabel="İade talebi">
          <RefundRequestDialog onClose={close} />
        </Modal>
      )}
      {open === "ledger" && userId && (
        <Modal onClose={close} size="2xl" ariaLabel="Tüm işlemler">
          <WalletLedgerWindow userId={userId} onClose={close} />
        </Modal>
      )}
    </div>
  );
}
