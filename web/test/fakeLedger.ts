// Test helper: an in-memory ledger mirror behind the fake native side, with the native
// commands' rules that matter to the sync (known ids skipped, whole lira figures required,
// per-user last-synced time and chain check, status fields outside the hash).
import type { FakeControl } from "./fakeBridge.js";
import type { LedgerEntry } from "../src/wallet/walletStore";

export interface FakeLedger {
  rows: LedgerEntry[];
  appended: LedgerEntry[][];
  updated: LedgerEntry[];
  resets: number;
}

const ZERO = "0".repeat(64);
const SHA256_HEX = /^[0-9a-f]{64}$/;

export function installFakeLedger(fake: FakeControl): FakeLedger {
  const ledger: FakeLedger = { rows: [], appended: [], updated: [], resets: 0 };
  const of = (userId?: string | null) => ledger.rows.filter((r) => !userId || r.userId === userId);
  fake.handle("ledger_append", ({ entries }: { entries: LedgerEntry[] }) => {
    for (const e of entries) {
      if (!Number.isInteger(e.amountTry) || !Number.isInteger(e.balanceAfterTry))
        throw "Geçersiz kayıt: amountTry tam sayı olmalı";
    }
    ledger.appended.push(entries);
    let n = 0;
    for (const e of entries) {
      if (ledger.rows.some((r) => r.id === e.id)) continue;
      ledger.rows.push({ ...e });
      n++;
    }
    return n;
  });
  fake.handle("ledger_list", ({ userId }: { userId?: string }) => of(userId).map((r) => ({ ...r })));
  fake.handle("ledger_last_synced_at", ({ userId }: { userId?: string }) => {
    const rows = of(userId);
    return rows.length
      ? rows
          .map((r) => r.createdAt)
          .sort()
          .at(-1)
      : null;
  });
  fake.handle("ledger_verify", ({ userId }: { userId?: string }) => {
    const rows = of(userId);
    let prev = ZERO;
    for (const r of rows) {
      // A test tampers with a row by writing a hash that is no SHA-256 hex text at all (a marker
      // inside hex text would also turn up in one real hash in a few thousand).
      if (r.prevHash !== prev || !SHA256_HEX.test(r.hash))
        return { valid: false, totalEntries: rows.length, brokenAtEntryId: r.id };
      prev = r.hash;
    }
    return { valid: true, totalEntries: rows.length };
  });
  fake.handle("ledger_update_status", ({ entry }: { entry: LedgerEntry }) => {
    if (!Number.isInteger(entry.amountTry)) throw "Geçersiz kayıt: amountTry tam sayı olmalı";
    ledger.updated.push(entry);
    const row = ledger.rows.find((r) => r.id === entry.id);
    if (!row) throw "kayıt bulunamadı";
    for (const k of ["status", "balanceAfterMinor", "confirmedBy", "confirmedAt"] as const) row[k] = entry[k] as never;
    return null;
  });
  fake.handle("ledger_reset", ({ userId }: { userId?: string }) => {
    ledger.resets++;
    const had = of(userId).length > 0;
    ledger.rows = userId ? ledger.rows.filter((r) => r.userId !== userId) : [];
    return had ? "/tmp/ledger-archive.db" : null;
  });
  return ledger;
}
