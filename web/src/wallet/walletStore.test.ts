// WalletStore over the fake native side (an in-memory mirror) and the stand-in cloud over HTTP.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens, type StoredAuthTokens } from "../cloud/client";
import { useCloudAuth } from "../cloud/sessionStore";
import { useStorageUser } from "../lib/storageUserStore";
import { changeDoctor, settleTurn } from "../shell/doctorTurn";
import { control as control_api, startStandin, type Standin } from "../../test/cloudStandin";
import { installFakeLedger, type FakeLedger } from "../../test/fakeLedger";
import {
  isContiguous,
  ledgerCopy,
  NOTE_NOT_CONTIGUOUS,
  statusChanges,
  useWalletStore,
  type LedgerEntry,
} from "./walletStore";

let standin: Standin;
let fake: FakeControl;
let ledger: FakeLedger;
const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);
const requests = async (op: string) => (await control("GET", "/__control/requests?op=" + op)).items as unknown[];

const SEEDED = [
  { kind: "topup", amountMinor: 10000 },
  { kind: "topup", amountMinor: 5000 },
  { kind: "usage", amountMinor: -2655, note: "hbys.consultation-fetch × 3" },
];

async function user(email: string, entries = SEEDED): Promise<{ id: string; tokens: StoredAuthTokens }> {
  const u = (await control("POST", "/__control/users", { email, password: "parola-123", ledger: entries })).user;
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify({ email, password: "parola-123" }),
  });
  return { id: u.id, tokens: (await res.json()).tokens };
}

/** Signed in to the cloud; `native` also set on the native side, as the frame's sign-in does. */
function signIn(u: { id: string; tokens: StoredAuthTokens }, email = "cuzdan@nuvak.test", native = true) {
  setTokens(u.tokens);
  useCloudAuth.setState({ user: { id: u.id, email } });
  if (native) useStorageUser.getState().set(u.id);
}

const cloudLedger = async (u: { tokens: StoredAuthTokens }) => {
  const res = await fetch(standin.url + "/me/wallet/ledger", {
    headers: { Accept: "application/vnd.nuvak.v1+json", Authorization: "Bearer " + u.tokens.accessToken },
  });
  return (await res.json()).entries as LedgerEntry[];
};

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});
beforeEach(async () => {
  useWalletStore.getState().clear();
  useStorageUser.setState({ userId: null, generation: 0 });
  await control("POST", "/__control/reset", {});
  setBaseUrl(standin.url);
  fake = installFakeBridge();
  ledger = installFakeLedger(fake);
});

describe("refresh and the ledger sync", () => {
  it("touches the mirror only once the native side serves the doctor the sign-in set", async () => {
    const u = await user("cuzdan@nuvak.test", SEEDED);
    signIn(u, "cuzdan@nuvak.test", false);
    await useWalletStore.getState().refresh();
    expect(useWalletStore.getState().wallet).not.toBeNull();
    expect(fake.calls.filter((c) => c.cmd.startsWith("ledger_"))).toEqual([]);
    useStorageUser.getState().set(u.id);
    await vi.waitFor(() => expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 3 }));
    expect(ledger.rows.map((r) => r.userId)).toEqual(Array(3).fill(u.id));
  });

  it("loads the wallet, the first five transactions and mirrors the whole chain, valid", async () => {
    const u = await user("cuzdan@nuvak.test", [...SEEDED, ...SEEDED]);
    signIn(u);
    await useWalletStore.getState().refresh();
    await vi.waitFor(() => expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 6 }));
    const s = useWalletStore.getState();
    expect(s.wallet).toMatchObject({ balanceMinor: 24690, pendingTopUpsMinor: 0 });
    expect(s.recentTransactions).toHaveLength(5);
    expect(s.lastSyncedAt).toBe(ledger.rows.at(-1)!.createdAt);
    expect(ledger.rows.map((r) => r.userId)).toEqual(Array(6).fill(u.id));
    // Per user: every ledger command of the sync named the signed-in user.
    for (const cmd of ["ledger_last_synced_at", "ledger_verify", "ledger_list"])
      for (const c of fake.callsOf(cmd)) expect(c.args).toEqual({ userId: u.id });
  });

  it("a cloud list with a broken link appends nothing and keeps the chain status", async () => {
    const u = await user("cuzdan@nuvak.test");
    signIn(u);
    useWalletStore.setState({ chainStatus: { valid: false, totalEntries: 9, brokenAtEntryId: "x" } });
    await control("POST", "/__control/ledger/tamper", { userId: u.id, index: 1, mode: "link" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await useWalletStore.getState().syncLedger();
    expect(warn).toHaveBeenCalledWith(NOTE_NOT_CONTIGUOUS);
    expect(fake.callsOf("ledger_append")).toEqual([]);
    expect(useWalletStore.getState().chainStatus).toEqual({ valid: false, totalEntries: 9, brokenAtEntryId: "x" });
  });

  it("an incremental sync sends the newest stored entry again and the new ones", async () => {
    const u = await user("cuzdan@nuvak.test");
    signIn(u);
    await useWalletStore.getState().syncLedger();
    await control("POST", "/__control/ledger/" + u.id, { kind: "adjust", amountMinor: 100 });
    await control("POST", "/__control/ledger/" + u.id, { kind: "adjust", amountMinor: 200 });
    await useWalletStore.getState().syncLedger();
    const cloud = await cloudLedger(u);
    expect(ledger.appended.map((batch) => batch.map((e) => e.id))).toEqual([
      cloud.slice(0, 3).map((e) => e.id),
      cloud.slice(2).map((e) => e.id),
    ]);
    expect(ledger.rows.map((r) => r.id)).toEqual(cloud.map((e) => e.id));
    expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 5 });
  });

  it("a confirmed, then a rejected, top-up reaches the mirror", async () => {
    const u = await user("cuzdan@nuvak.test");
    signIn(u);
    const topup = async () =>
      (
        await fetch(standin.url + "/me/wallet/topup-request", {
          method: "POST",
          headers: {
            Accept: "application/vnd.nuvak.v1+json",
            "Content-Type": "application/json",
            Authorization: "Bearer " + u.tokens.accessToken,
          },
          body: JSON.stringify({ amountMinor: 10000 }),
        })
      ).json();
    const first = await topup();
    await useWalletStore.getState().syncLedger();
    expect(ledger.rows.find((r) => r.id === first.id)).toMatchObject({ status: "pending" });

    await control("POST", `/__control/topups/${first.id}/confirm`);
    await useWalletStore.getState().syncLedger();
    expect(ledger.updated.map((e) => [e.id, e.status])).toEqual([[first.id, "confirmed"]]);
    expect(ledger.rows.find((r) => r.id === first.id)).toMatchObject({
      status: "confirmed",
      balanceAfterMinor: 22345,
      confirmedBy: "admin_standin",
    });

    const second = await topup();
    await useWalletStore.getState().syncLedger();
    await control("POST", `/__control/topups/${second.id}/reject`);
    await useWalletStore.getState().syncLedger();
    expect(ledger.updated.map((e) => [e.id, e.status])).toEqual([
      [first.id, "confirmed"],
      [second.id, "rejected"],
    ]);
    // Nothing else differed, so nothing else was sent; the chain stays whole.
    await useWalletStore.getState().syncLedger();
    expect(ledger.updated).toHaveLength(2);
    expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 5 });
  });

  it("a fractional lira figure from the cloud still syncs: copies carry the whole lira", async () => {
    const u = await user("cuzdan@nuvak.test", [{ kind: "topup", amountMinor: 1250 }]);
    signIn(u);
    const entries = (await cloudLedger(u)).map((e) => ({ ...e, amountTry: 12.5, balanceAfterTry: 12.5 }));
    await control("POST", "/__control/fault", { op: "me.wallet.ledger", status: 200, body: { entries } });
    await useWalletStore.getState().syncLedger();
    expect(ledger.appended[0].map((e) => [e.amountTry, e.balanceAfterTry])).toEqual([[12, 12]]);
    expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 1 });
    expect(ledgerCopy({ ...entries[0], amountMinor: -1250, balanceAfterMinor: -99 })).toMatchObject({
      amountTry: -12,
      balanceAfterTry: 0,
    });
  });

  // A change of doctor as the page makes it: the turn changes at once, the native side serves
  // the doctor a moment later.
  const changeTo = (u: { id: string; tokens: StoredAuthTokens }, email: string) => {
    signIn(u, email, false);
    changeDoctor(u.id);
  };
  const served = (u: { id: string }) => {
    settleTurn(u.id);
    useStorageUser.getState().set(u.id);
  };

  const work = {
    // The cloud answers after the changes, made in the same tick as the call.
    refresh: async (changes: () => void) => {
      const refresh = useWalletStore.getState().refresh();
      changes();
      await refresh;
    },
    // The native side's last answer of the sync comes after the changes.
    sync: async (changes: () => void) => {
      const verify = fake.defer("ledger_verify");
      const sync = useWalletStore.getState().syncLedger();
      await vi.waitFor(() => expect(fake.callsOf("ledger_verify")).toHaveLength(1));
      changes();
      verify.resolve({ valid: true, totalEntries: 3 });
      await sync;
    },
  };

  it.each([
    ["refresh", "A→B"],
    ["refresh", "A→B→A"],
    ["sync", "A→B"],
    ["sync", "A→B→A"],
  ] as const)(
    "a %s made in A's turn that ends after %s leaves the store to the doctor at the desk",
    async (kind, path) => {
      const a = await user("a@nuvak.test");
      const b = await user("b@nuvak.test", [{ kind: "topup", amountMinor: 700 }]);
      signIn(a, "a@nuvak.test");
      const back = path === "A→B→A";
      await work[kind](() => {
        changeTo(b, "b@nuvak.test");
        served(b);
        if (back) {
          changeTo(a, "a@nuvak.test");
          served(a);
        }
      });
      expect(useWalletStore.getState()).toMatchObject({
        wallet: null,
        recentTransactions: [],
        chainStatus: null,
        lastSyncedAt: null,
        isLoading: false,
        syncing: false,
      });

      // The doctor at the desk's own refresh and sync land.
      await useWalletStore.getState().refresh();
      expect(useWalletStore.getState().wallet).toMatchObject({ balanceMinor: back ? 12345 : 700 });
      await vi.waitFor(() =>
        expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: back ? 3 : 1 }),
      );
    },
  );

  it("a refresh asked at the change lands once the native side serves the next doctor", async () => {
    const a = await user("a@nuvak.test");
    const b = await user("b@nuvak.test", [{ kind: "topup", amountMinor: 700 }]);
    signIn(a, "a@nuvak.test");
    changeTo(b, "b@nuvak.test");
    const refresh = useWalletStore.getState().refresh();
    served(b);
    await refresh;
    expect(useWalletStore.getState().wallet).toMatchObject({ balanceMinor: 700 });
    await vi.waitFor(() => expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 1 }));
    expect(new Set(ledger.rows.map((r) => r.userId))).toEqual(new Set([b.id]));
  });

  it("two refreshes in one tick send one GET /me/wallet and one GET /me/transactions", async () => {
    signIn(await user("cuzdan@nuvak.test"));
    await Promise.all([useWalletStore.getState().refresh(), useWalletStore.getState().refresh()]);
    expect(await requests("me.wallet")).toHaveLength(1);
    expect(await requests("me.transactions")).toHaveLength(1);
  });

  it("a failed refresh keeps the old data, records the message and does not sync", async () => {
    signIn(await user("cuzdan@nuvak.test"));
    await useWalletStore.getState().refresh();
    await vi.waitFor(() => expect(useWalletStore.getState().chainStatus).not.toBeNull());
    const before = useWalletStore.getState().wallet;
    const syncs = fake.callsOf("ledger_last_synced_at").length;
    await control("POST", "/__control/fault", { op: "me.wallet", status: 500 });
    await useWalletStore.getState().refresh();
    expect(useWalletStore.getState()).toMatchObject({ wallet: before, isLoading: false });
    expect(useWalletStore.getState().error).toBeTruthy();
    expect(fake.callsOf("ledger_last_synced_at")).toHaveLength(syncs);
  });

  it("a resync archives the tampered mirror, refills it and the alert's status turns valid", async () => {
    const u = await user("cuzdan@nuvak.test");
    signIn(u);
    await useWalletStore.getState().syncLedger();
    ledger.rows[1].hash = "tampered";
    await useWalletStore.getState().syncLedger();
    expect(useWalletStore.getState().chainStatus).toMatchObject({ valid: false, brokenAtEntryId: ledger.rows[1].id });
    // Another user of this machine keeps their mirror.
    const other = { ...ledger.rows[0], id: "baska-1", userId: "baska-kullanici" };
    ledger.rows.push(other);
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await useWalletStore.getState().resyncLedger();
    expect(info).toHaveBeenCalledWith("[ledger] eski cüzdan kopyası arşivlendi: /tmp/ledger-archive.db");
    expect(ledger.resets).toBe(1);
    expect(fake.callsOf("ledger_reset")[0].args).toEqual({ userId: u.id });
    expect(ledger.rows).toContainEqual(other);
    expect(ledger.appended.at(-1)).toHaveLength(3);
    expect(useWalletStore.getState().chainStatus).toEqual({ valid: true, totalEntries: 3 });
  });

  it("sends no wallet call that names nobody: a resync with nobody signed in does nothing", async () => {
    useCloudAuth.setState({ user: null });
    await useWalletStore.getState().resyncLedger();
    await useWalletStore.getState().syncLedger();
    expect(fake.calls.filter((c) => c.cmd.startsWith("ledger_"))).toEqual([]);

    // Signed in to the cloud, not yet on the native side: nothing until it serves the doctor.
    const u = await user("cuzdan@nuvak.test");
    signIn(u, "cuzdan@nuvak.test", false);
    const resync = useWalletStore.getState().resyncLedger();
    await Promise.resolve();
    expect(fake.callsOf("ledger_reset")).toEqual([]);
    useStorageUser.getState().set(u.id);
    await resync;
    expect(fake.callsOf("ledger_reset").map((c) => c.args)).toEqual([{ userId: u.id }]);
    const named = ["ledger_last_synced_at", "ledger_list", "ledger_verify", "ledger_reset"];
    for (const c of fake.calls.filter((c) => named.includes(c.cmd))) expect(c.args).toMatchObject({ userId: u.id });
  });

  it("a failing ledger command is a console warning and a null answer, never an error", async () => {
    signIn(await user("cuzdan@nuvak.test"));
    fake.respond("ledger_verify", { error: "Veritabanı açılamadı" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    useWalletStore.setState({ chainStatus: { valid: false, totalEntries: 1 } });
    await useWalletStore.getState().syncLedger();
    expect(warn).toHaveBeenCalledWith("[ledger] ledger_verify failed:", "Veritabanı açılamadı");
    expect(useWalletStore.getState().chainStatus).toBeNull();
  });
});

describe("chain helpers", () => {
  const e = (id: string, prevHash: string, hash: string) => ({ id, prevHash, hash }) as LedgerEntry;
  it.each([
    [[], true],
    [[e("a", "0", "h1")], true],
    [[e("a", "0", "h1"), e("b", "h1", "h2")], true],
    [[e("a", "0", "h1"), e("b", "hX", "h2")], false],
  ])("contiguity of %j is %s", (entries, want) => {
    expect(isContiguous(entries as LedgerEntry[])).toBe(want);
  });

  it("status changes: only stored twins differing in a field outside the hash", () => {
    const base = { status: "pending", balanceAfterMinor: 0 } as Partial<LedgerEntry>;
    const stored = [
      { ...base, id: "a" },
      { ...base, id: "b" },
      { ...base, id: "c", confirmedAt: "t" },
      { ...base, id: "d", confirmedBy: null },
    ] as LedgerEntry[];
    const cloud = [
      { ...base, id: "a" },
      { ...base, id: "b", status: "confirmed" },
      { ...base, id: "c" },
      { ...base, id: "d" },
      { ...base, id: "new", status: "confirmed" },
      { ...base, id: "a", balanceAfterMinor: 5 },
    ] as LedgerEntry[];
    expect(statusChanges(cloud, stored).map((x) => x.id)).toEqual(["b", "c", "a"]);
  });

  // Entries written as "id:field=value,…"; "-" leaves a field out, "null" sets it to null.
  const entry = (spec: string): LedgerEntry => {
    const [id, fields = ""] = spec.split(":");
    const out: Record<string, unknown> = { id, status: "pending", balanceAfterMinor: 100 };
    for (const f of fields.split(",").filter(Boolean)) {
      const [k, v] = f.split("=");
      if (v === "-") delete out[k];
      else out[k] = v === "null" ? null : k === "balanceAfterMinor" ? Number(v) : v;
    }
    return out as LedgerEntry;
  };
  it.each([
    ["both empty", [], [], []],
    ["nothing stored yet", ["a", "b:status=confirmed"], [], []],
    ["stored entries the cloud no longer lists", ["a"], ["x:status=confirmed", "a", "y"], []],
    ["the same entries in another order", ["a", "b:status=confirmed", "c"], ["c", "b", "a"], [1]],
    ["status follows the cloud", ["a:status=confirmed", "b:status=rejected"], ["a", "b:status=rejected"], [0]],
    [
      "confirmation time and confirmer",
      ["a:confirmedAt=t1", "b:confirmedBy=adm", "c:confirmedAt=t2"],
      ["a", "b", "c:confirmedAt=t1"],
      [0, 1, 2],
    ],
    ["balance after", ["a:balanceAfterMinor=0", "b"], ["a", "b"], [0]],
    [
      "absent, null and undefined are alike",
      ["a:confirmedAt=null", "b:status=-", "c:confirmedBy=null"],
      ["a", "b:status=null", "c:confirmedBy=-"],
      [],
    ],
    ["0 is not absent", ["a:balanceAfterMinor=-"], ["a:balanceAfterMinor=0"], [0]],
    ["fields inside the hash are not compared", ["a:note=yeni,kind=usage"], ["a:note=eski"], []],
    ["a cloud id twice is compared each time", ["a:status=confirmed", "a", "a:confirmedAt=t"], ["a"], [0, 2]],
    ["a stored id twice: the later twin counts", ["a:status=confirmed"], ["a:status=confirmed", "a"], [0]],
    ["a stored id twice, the later one in step", ["a:status=confirmed"], ["a", "a:status=confirmed"], []],
  ])("status changes: %s", (_, cloud: string[], stored: string[], want: number[]) => {
    const cloudEntries = cloud.map(entry);
    const got = statusChanges(cloudEntries, stored.map(entry));
    // The cloud's own entries (the same objects), in the cloud's order.
    expect(got.length).toBe(want.length);
    got.forEach((g, k) => expect(g).toBe(cloudEntries[want[k]]));
  });
});
