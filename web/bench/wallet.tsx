// The ledger window's table with 10,000 rows (first render and one filter change) beside a plain
// table of the same rows, and the sync's status comparison over a 10,000-entry mirror beside a
// plain loop matching the same entries by id. Driven by ./wallet.mjs through window.__bench.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { filterEntries, LedgerTable } from "../src/wallet/WalletLedgerWindow";
import { statusChanges, type LedgerEntry } from "../src/wallet/walletStore";
import { passTimes } from "./passes";

const KINDS = ["topup", "usage", "adjust", "refund", "reversal"];
const STATUSES = ["confirmed", "pending", "rejected"];

function entries(n: number): LedgerEntry[] {
  const out: LedgerEntry[] = [];
  let balance = 0;
  for (let i = 0; i < n; i++) {
    const amountMinor = i % 3 === 0 ? 10000 : -(i % 997);
    balance += amountMinor;
    out.push({
      id: `led_${i.toString(16).padStart(16, "0")}`,
      userId: "usr_bench",
      kind: KINDS[i % KINDS.length],
      amountMinor,
      amountTry: Math.trunc(amountMinor / 100),
      balanceAfterMinor: balance,
      balanceAfterTry: Math.trunc(balance / 100),
      status: STATUSES[i % STATUSES.length],
      source: "cloud",
      prevHash: "p".repeat(64),
      hash: "h".repeat(64),
      signature: "sig",
      createdAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
      note: i % 2 ? "Havale ile bakiye yükleme" : "hbys.consultation-fetch × 3",
      ibanReference: i % 3 === 0 ? `NVK-${i}` : undefined,
    });
  }
  return out;
}

function PlainTable({ rows }: { rows: readonly LedgerEntry[] }) {
  return (
    <table>
      <tbody>
        {rows.map((e) => (
          <tr key={e.id}>
            <td>{e.createdAt}</td>
            <td>{e.kind}</td>
            <td>{e.status}</td>
            <td>{e.amountMinor}</td>
            <td>{e.balanceAfterMinor}</td>
            <td>{e.note}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const median = (times: number[]) => times.sort((a, b) => a - b)[Math.floor(times.length / 2)];

/** Median milliseconds of a first render and of one filter change after it, window or plain table. */
function table(kind: "window" | "plain", n: number, reps: number): { render: number; filter: number } {
  const rows = entries(n);
  const render: number[] = [];
  const filter: number[] = [];
  for (let i = 0; i < reps; i++) {
    const host = document.createElement("div");
    document.getElementById("root")!.append(host);
    const root = createRoot(host);
    const draw = (k: string) =>
      kind === "window" ? (
        <LedgerTable rows={filterEntries(rows, k, "all")} />
      ) : (
        <PlainTable rows={k === "all" ? rows : rows.filter((e) => e.kind === k)} />
      );
    const t0 = performance.now();
    flushSync(() => root.render(draw("all")));
    void host.offsetHeight;
    const t1 = performance.now();
    flushSync(() => root.render(draw("topup")));
    void host.offsetHeight;
    filter.push(performance.now() - t1);
    render.push(t1 - t0);
    root.unmount();
    host.remove();
  }
  return { render: median(render), filter: median(filter) };
}

/**
 * Median milliseconds of the status comparison, or of a plain loop doing the same work: the stored
 * mirror and the cloud's list may differ in length and order, so both match entries by id (a Map
 * of the stored ones, then one pass over the cloud's comparing the four fields outside the hash,
 * absent and null alike). Timed in runs of passes: one pass is shorter than the page's clock
 * step.
 */
function compare(kind: "sync" | "plain", n: number, reps: number): number {
  const stored = entries(n);
  const cloud = stored.map((e, i) => (i % 50 === 0 ? { ...e, status: "confirmed", confirmedAt: "x" } : { ...e }));
  let sink = 0;
  const pass = () => {
    if (kind === "sync") sink += statusChanges(cloud, stored).length;
    else {
      const byId = new Map<string, LedgerEntry>();
      for (const s of stored) byId.set(s.id, s);
      const changed: LedgerEntry[] = [];
      for (const c of cloud) {
        const s = byId.get(c.id);
        if (
          s !== undefined &&
          ((c.status ?? null) !== (s.status ?? null) ||
            (c.balanceAfterMinor ?? null) !== (s.balanceAfterMinor ?? null) ||
            (c.confirmedBy ?? null) !== (s.confirmedBy ?? null) ||
            (c.confirmedAt ?? null) !== (s.confirmedAt ?? null))
        )
          changed.push(c);
      }
      sink += changed.length;
    }
  };
  const times = passTimes(pass, reps);
  if (sink < 0) console.log(sink);
  return median(times);
}

(window as unknown as { __bench: unknown }).__bench = { table, compare };
document.getElementById("root")!.dataset.ready = "1";
