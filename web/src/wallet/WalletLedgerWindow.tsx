import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { Button } from "../components/Button";
import {
  fullDateTime,
  statusLabel,
  STATUS_LABEL,
  WALLET_TEXT,
  windowAmount,
  windowKindLabel,
  WINDOW_KIND_LABEL,
} from "./format";
import { invoke_or_null, useChainStatus, type LedgerEntry } from "./walletStore";
import { Select } from "../components/Select";
import { EmptyState } from "../components/EmptyState";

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
export function filterEntries(entries: readonly LedgerEntry[], kind: string, status: string): LedgerEntry[] {
  return entries.filter((e) => (kind === "all" || e.kind === kind) && (status === "all" || e.status === status));
}

/** Height of one window row in pixels: every cell keeps to one line so the window can place rows
 *  by arithmetic instead of measuring them. */
export const LEDGER_ROW_HEIGHT = 33;
/** Rows drawn above and below the visible part, so a quick scroll shows no blank strip. */
const OVERSCAN = 12;
/** Viewport assumed before the first measurement (the window's height on a usual screen). */
const FIRST_VIEWPORT = 640;

/** Whether the page is being printed: true from the print dialog's start (or print emulation) to
 *  its end. The switch renders synchronously so the printout already holds every row. */
export function usePrinting(): boolean {
  const [printing, setPrinting] = useState(() => printMedia()?.matches ?? false);
  useEffect(() => {
    const media = printMedia();
    const on = () => flushSync(() => setPrinting(true));
    const off = () => setPrinting(media?.matches ?? false);
    const change = () => (media?.matches ? on() : off());
    window.addEventListener("beforeprint", on);
    window.addEventListener("afterprint", off);
    media?.addEventListener("change", change);
    return () => {
      window.removeEventListener("beforeprint", on);
      window.removeEventListener("afterprint", off);
      media?.removeEventListener("change", change);
    };
  }, []);
  return printing;
}

function printMedia(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia("print") : null;
}

/** The rows [first, last) that cover the visible part of a window scrolled to `scrollTop`. */
export function visibleRange(count: number, scrollTop: number, viewport: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / LEDGER_ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / LEDGER_ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, last)];
}

function LedgerRow({ e, whole }: { e: LedgerEntry; whole: boolean }) {
  const action = e.appId && e.actionId ? `${e.appId}.${e.actionId}` : "";
  // On screen the description keeps to one line; the whole text shows on hover.
  const title = [e.ibanReference, action, e.note].filter(Boolean).join(" ");
  return (
    <tr className="border-b border-border align-top" style={whole ? undefined : { height: LEDGER_ROW_HEIGHT }}>
      <td className="px-2 py-1.5 whitespace-nowrap">{fullDateTime(e.createdAt)}</td>
      <td className="px-2 py-1.5 whitespace-nowrap">{windowKindLabel(e.kind)}</td>
      <td className="px-2 py-1.5 whitespace-nowrap">{statusLabel(e.status)}</td>
      <td className={`px-2 py-1.5 text-right whitespace-nowrap ${e.amountMinor < 0 ? "text-danger" : "text-success"}`}>
        {windowAmount(e.amountMinor)}
      </td>
      <td className="px-2 py-1.5 text-right whitespace-nowrap">
        {e.status === "confirmed" ? windowAmount(e.balanceAfterMinor) : WALLET_TEXT.none}
      </td>
      <td
        className={`px-2 py-1.5 ${whole ? "break-words" : "max-w-0 w-full truncate"}`}
        title={whole ? undefined : title}
      >
        {e.ibanReference && <span className="font-mono">{e.ibanReference}</span>}
        {e.ibanReference && (e.note || (e.appId && e.actionId)) ? " " : ""}
        {e.appId && e.actionId ? `${e.appId}.${e.actionId}` : ""}
        {e.appId && e.actionId && e.note ? " " : ""}
        {e.note}
      </td>
    </tr>
  );
}

/** The table of ledger rows. On screen it scrolls on its own and draws only the rows in view
 *  (a mirror holds tens of thousands); the printout holds every row, wrapped in full. */
export function LedgerTable({ rows }: { rows: readonly LedgerEntry[] }) {
  const printing = usePrinting();
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(FIRST_VIEWPORT);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const measure = () => setViewport(el.clientHeight || FIRST_VIEWPORT);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Another filter shows another list: start it from its top.
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = 0;
    setScrollTop(0);
  }, [rows]);

  const [first, last] = printing ? [0, rows.length] : visibleRange(rows.length, scrollTop, viewport);
  return (
    <div
      ref={box}
      data-testid="ledger-scroll"
      className="max-h-[60vh] overflow-auto print:max-h-none print:overflow-visible"
      onScroll={(ev) => setScrollTop(ev.currentTarget.scrollTop)}
    >
      <table className="w-full border-collapse text-sm">
        <thead className="sticky top-0 bg-bg print:static">
          <tr className="border-b border-border text-left text-xs text-text-muted">
            {T.columns.map((c, i) => (
              <th key={c} className={`px-2 py-1.5 font-medium ${i === 3 || i === 4 ? "text-right" : ""}`}>
                {c}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {first > 0 && <tr aria-hidden="true" style={{ height: first * LEDGER_ROW_HEIGHT }} />}
          {rows.slice(first, last).map((e) => (
            <LedgerRow key={e.id} e={e} whole={printing} />
          ))}
          {last < rows.length && <tr aria-hidden="true" style={{ height: (rows.length - last) * LEDGER_ROW_HEIGHT }} />}
        </tbody>
      </table>
    </div>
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

  const rows = useMemo(() => filterEntries(entries ?? [], kind, status), [entries, kind, status]);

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
            <Select id={kindId} className="!w-48" value={kind} onChange={(e) => setKind(e.target.value)}>
              <option value="all">{T.allKinds}</option>
              {Object.entries(WINDOW_KIND_LABEL).map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </Select>
            <label htmlFor={statusId} className="sr-only">
              {T.statusFilter}
            </label>
            <Select id={statusId} className="!w-48" value={status} onChange={(e) => setStatus(e.target.value)}>
              <option value="all">{T.allStatuses}</option>
              {Object.entries(STATUS_LABEL).map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </Select>
            <span className="text-text-muted">{T.count(rows.length, entries.length)}</span>
          </div>
          {rows.length === 0 ? <EmptyState text={T.empty} /> : <LedgerTable rows={rows} />}
        </>
      )}
    </div>
  );
}
