import { useEffect, useId, useMemo, useState } from "react";
import { Button } from "../components/Button";
import { FIELD_CLASS } from "../components/Field";
import {
  full_date_time,
  status_label,
  STATUS_LABEL,
  WALLET_TEXT,
  window_amount,
  window_kind_label,
  WINDOW_KIND_LABEL,
} from "./format";
import { invoke_or_null, useChainStatus, type LedgerEntry } from "./walletStore";

export const LEDGER_WINDOW_TEXT = {
  title: "Tüm işlemler",
  loading: "Yükleniyor…",
  print: "Yazdır / PDF",
  printHint: "Tarayıcı yazdırma diyaloğunda 'PDF olarak kaydet' seçin",
  close: "Kapat",
  allKinds: "Tüm türler",
  allStatuses: "Tüm durumlar",
  kindFilter: "Tür",
  statusFilter: "Durum",
  count: (shown: number, all: number) => `${shown} / ${all} kayıt`,
  empty: "Kayıt yok.",
  printHeading: "Nuvak — Hesap işlemleri",
  printedAt: "Yazdırılma tarihi: ",
  columns: ["Tarih", "Tür", "Durum", "Tutar", "Sonra", "Açıklama"] as const,
} as const;

const T = LEDGER_WINDOW_TEXT;

/** The rows that pass the kind and status filters ("all" lets every value through). */
export function filter_entries(entries: readonly LedgerEntry[], kind: string, status: string): LedgerEntry[] {
  return entries.filter((e) => (kind === "all" || e.kind === kind) && (status === "all" || e.status === status));
}

/** The table of ledger rows, as the window and the printout show it. */
export function LedgerTable({ rows }: { rows: readonly LedgerEntry[] }) {
  return (
    <table className="w-full border-collapse text-sm">
      <thead>
        <tr className="border-b border-border text-left text-xs text-text-muted">
          {T.columns.map((c, i) => (
            <th key={c} className={`px-2 py-1.5 font-medium ${i === 3 || i === 4 ? "text-right" : ""}`}>
              {c}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((e) => (
          <tr key={e.id} className="border-b border-border align-top">
            <td className="px-2 py-1.5 whitespace-nowrap">{full_date_time(e.createdAt)}</td>
            <td className="px-2 py-1.5">{window_kind_label(e.kind)}</td>
            <td className="px-2 py-1.5">{status_label(e.status)}</td>
            <td
              className={`px-2 py-1.5 text-right whitespace-nowrap ${e.amountMinor < 0 ? "text-danger" : "text-success"}`}
            >
              {window_amount(e.amountMinor)}
            </td>
            <td className="px-2 py-1.5 text-right whitespace-nowrap">
              {e.status === "confirmed" ? window_amount(e.balanceAfterMinor) : WALLET_TEXT.none}
            </td>
            <td className="px-2 py-1.5 break-words">
              {e.ibanReference && <span className="font-mono">{e.ibanReference}</span>}
              {e.ibanReference && (e.note || (e.appId && e.actionId)) ? " " : ""}
              {e.appId && e.actionId ? `${e.appId}.${e.actionId}` : ""}
              {e.appId && e.actionId && e.note ? " " : ""}
              {e.note}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** Every mirrored ledger row of one user, with filters and printing. */
export function WalletLedgerWindow({ userId, onClose }: { userId: string; onClose: () => void }) {
  const chain = useChainStatus();
  const [entries, setEntries] = useState<LedgerEntry[] | null>(null);
  const [kind, setKind] = useState("all");
  const [status, setStatus] = useState("all");
  const kindId = useId();
  const statusId = useId();

  useEffect(() => {
    let live = true;
    setEntries(null);
    void invoke_or_null<LedgerEntry[]>("ledger_list", { userId }).then((rows) => {
      if (live) setEntries(Array.isArray(rows) ? rows : []);
    });
    return () => {
      live = false;
    };
  }, [userId]);

  // While the window is open, printing prints only the window.
  useEffect(() => {
    document.body.dataset.printDialog = "ledger";
    return () => {
      delete document.body.dataset.printDialog;
    };
  }, []);

  const rows = useMemo(() => filter_entries(entries ?? [], kind, status), [entries, kind, status]);

  return (
    <div className="flex flex-col gap-3 text-sm text-text print:text-black">
      <div className="hidden print:block">
        <h1 className="text-lg font-bold">{T.printHeading}</h1>
        <p>
          {T.printedAt}
          {new Date().toLocaleString("tr-TR")}
        </p>
      </div>
      <div className="flex items-start gap-3 print:hidden">
        <div className="flex-1">
          <h2 className="text-lg font-semibold">{T.title}</h2>
          {chain && (
            <p className={chain.valid ? "text-success" : "text-danger"}>
              {chain.valid ? WALLET_TEXT.chainValid(chain.totalEntries) : WALLET_TEXT.chainBroken}
            </p>
          )}
        </div>
        <Button variant="secondary" title={T.printHint} onClick={() => window.print()}>
          {T.print}
        </Button>
        <Button variant="secondary" onClick={onClose}>
          {T.close}
        </Button>
      </div>
      {entries === null ? (
        <p className="text-text-muted">{T.loading}</p>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-3 print:hidden">
            <label htmlFor={kindId} className="sr-only">
              {T.kindFilter}
            </label>
            <select
              id={kindId}
              className={`${FIELD_CLASS} !w-48`}
              value={kind}
              onChange={(e) => setKind(e.target.value)}
            >
              <option value="all">{T.allKinds}</option>
              {Object.entries(WINDOW_KIND_LABEL).map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </select>
            <label htmlFor={statusId} className="sr-only">
              {T.statusFilter}
            </label>
            <select
              id={statusId}
              className={`${FIELD_CLASS} !w-48`}
              value={status}
              onChange={(e) => setStatus(e.target.value)}
            >
              <option value="all">{T.allStatuses}</option>
              {Object.entries(STATUS_LABEL).map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </select>
            <span className="text-text-muted">{T.count(rows.length, entries.length)}</span>
          </div>
          {rows.length === 0 ? <p className="text-text-muted">{T.empty}</p> : <LedgerTable rows={rows} />}
        </>
      )}
    </div>
  );
}
