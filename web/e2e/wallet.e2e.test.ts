// The wallet on the real native side: the balance card, the ledger window over the real mirror
// (SQLite in the private HOME), top-up and refund against the stand-in cloud, a tampered mirror
// and a tampered cloud chain, and printing.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { goTo, openHome } from "./appSteps";
import { setUpRig, type Tokens } from "./rig";

const rig = setUpRig();

const PASSWORD = "cuzdan-parola-1";
const PREFILL = "Cüzdan geçmişi doğrulanamadı uyarısı görüyorum (yeniden eşitleme sonrası da sürüyorsa).";

/** Three confirmed entries (123,45 ₺) and a pending top-up of 50 ₺. */
const LEDGER = [
  { kind: "topup", amountMinor: 10000, ibanReference: "NVK-AAA111", note: "Havale ile bakiye yükleme" },
  { kind: "topup", amountMinor: 5000, ibanReference: "NVK-BBB222" },
  { kind: "usage", amountMinor: -2655, note: "hbys.consultation-fetch × 3", appId: "nuvak", actionId: "konsultasyon" },
  { kind: "topup", amountMinor: 5000, status: "pending", ibanReference: "NVK-CCC333" },
];

async function walletUser(email: string, firstName: string): Promise<{ id: string; tokens: Tokens }> {
  await rig.cloud.createUser({
    email,
    password: PASSWORD,
    firstName,
    lastName: "Demir",
    emailVerifiedAt: "2026-01-01T00:00:00.000Z",
    ledger: LEDGER,
  });
  const { user, tokens } = await rig.signIn({ email, password: PASSWORD });
  return { id: user.id, tokens };
}

/** The main window on Ayarlar › Hesap, with the personal-data notice already acknowledged. */
async function accountTab(userId: string, clock = false): Promise<Page> {
  const page = await openHome(rig, userId, async (p) => {
    if (clock) await p.clock.install();
  });
  await goTo(page, "Ayarlar");
  await page.getByRole("tab", { name: "Hesap", selected: true }).waitFor();
  return page;
}

const sql = (query: string) =>
  execFileSync("sqlite3", [join(rig.native.home, rig.app("ledger.db")), query], { encoding: "utf8" }).trim();

const ledgerWindow = (page: Page) => page.getByRole("dialog", { name: "Tüm işlemler" });
const alert = (page: Page) => page.getByRole("alert").filter({ hasText: "Cüzdan geçmişi doğrulanamadı." });

async function openLedger(page: Page) {
  await page.getByRole("button", { name: "Tümünü gör →" }).click();
  const w = ledgerWindow(page);
  await w.getByText("Yükleniyor…").waitFor({ state: "detached" });
  return w;
}

describe("wallet", () => {
  it("shows the balance and in-transit amount, the mirror's rows with filters, and prints", async () => {
    const u = await walletUser("cuzdan@nuvak.test", "Can");
    const page = await accountTab(u.id);
    await page.getByRole("main").getByText("123,45 ₺", { exact: true }).waitFor();
    await page.getByText("Yolda: 50 ₺", { exact: true }).waitFor();
    await page.getByText("Kredi yükleme").first().waitFor();
    // A machine note stays hidden on the card; a person's note shows.
    expect(await page.getByText("hbys.consultation-fetch × 3").count()).toBe(0);
    await page.getByText("Havale ile bakiye yükleme").waitFor();
    await page.getByRole("button", { name: "Bakiye iadesi talep et" }).scrollIntoViewIfNeeded();
    await rig.screenshot(page, "account-wallet-card");

    // The mirror is a real file: four rows of this user.
    await expect.poll(() => sql(`SELECT count(*) FROM ledger_entries WHERE user_id='${u.id}'`)).toBe("4");
    const w = await openLedger(page);
    await w.getByText("✓ Zincir geçerli (4 kayıt)").waitFor();
    await w.getByText("4 / 4 kayıt").waitFor();
    const pendingRow = w.getByRole("row").filter({ hasText: "NVK-CCC333" });
    expect(await pendingRow.getByRole("cell").allInnerTexts()).toEqual([
      expect.any(String),
      "Bakiye yükleme",
      "Bekliyor",
      "50,00 ₺",
      "—",
      "NVK-CCC333",
    ]);
    const usageRow = w.getByRole("row").filter({ hasText: "nuvak.konsultasyon" });
    expect(await usageRow.getByRole("cell").allInnerTexts()).toEqual([
      expect.any(String),
      "",
      "Onaylı",
      "-26,55 ₺",
      "123,45 ₺",
      "nuvak.konsultasyon hbys.consultation-fetch × 3",
    ]);
    await rig.screenshot(page, "ledger-window");

    await w.getByRole("combobox", { name: "Tür" }).selectOption({ label: "Bakiye yükleme" });
    await w.getByText("3 / 4 kayıt").waitFor();
    await w.getByRole("combobox", { name: "Durum" }).selectOption({ label: "Bekliyor" });
    await w.getByText("1 / 4 kayıt").waitFor();
    await w.getByRole("combobox", { name: "Tür" }).selectOption({ label: "İade" });
    await w.getByText("Kayıt yok.").waitFor();
    await w.getByText("0 / 4 kayıt").waitFor();
    await rig.screenshot(page, "ledger-window-filtered");
    await w.getByRole("combobox", { name: "Tür" }).selectOption({ label: "Tüm türler" });
    await w.getByRole("combobox", { name: "Durum" }).selectOption({ label: "Tüm durumlar" });

    await page.emulateMedia({ media: "print" });
    const printed = await page.evaluate(() => document.body.innerText.trim());
    expect(printed).toMatch(/^Nuvak — Hesap işlemleri\s+Yazdırılma tarihi: \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2}\s/);
    for (const control of ["Yazdır / PDF", "Kapat", "Tüm türler", "Bakiye & Kullanım", "Ayarlar"])
      expect(printed).not.toContain(control);
    expect(printed).toContain("NVK-CCC333");
    await rig.screenshot(page, "ledger-print");
    expect((await page.pdf()).length).toBeGreaterThan(1000);
    await page.emulateMedia({ media: "screen" });
  });

  it("a long ledger draws only the rows in view while scrolling, and prints every row", async () => {
    const ROWS = 500;
    const label = (i: number) => `Kayıt ${String(i).padStart(3, "0")}`;
    const email = "uzun@nuvak.test";
    await rig.cloud.createUser({
      email,
      password: PASSWORD,
      firstName: "Can",
      lastName: "Demir",
      emailVerifiedAt: "2026-01-01T00:00:00.000Z",
      ledger: Array.from({ length: ROWS }, (_, i) => ({ kind: "topup", amountMinor: 100, note: label(i + 1) })),
    });
    const { user } = await rig.signIn({ email, password: PASSWORD });
    const page = await accountTab(user.id);
    await expect.poll(() => sql(`SELECT count(*) FROM ledger_entries WHERE user_id='${user.id}'`)).toBe(`${ROWS}`);
    const w = await openLedger(page);
    await w.getByText(`${ROWS} / ${ROWS} kayıt`).waitFor();
    const scroller = w.getByTestId("ledger-scroll");
    const drawn = () => w.getByRole("row").filter({ hasText: "Kayıt " }).count();
    /** The note of the row drawn just under the sticky header, where the eye reads first. */
    const topRow = () =>
      scroller.evaluate((el) => {
        const head = el.querySelector("thead")!.getBoundingClientRect();
        const hit = document.elementFromPoint(head.left + head.width / 2, head.bottom + 5);
        return hit?.closest("tr")?.lastElementChild?.textContent ?? "";
      });

    expect(await topRow()).toBe(label(1));
    expect(await drawn()).toBeLessThan(100);
    for (const row of [300, 450, 42]) {
      await scroller.evaluate((el, y) => (el.scrollTop = y), (row - 1) * 33);
      await expect.poll(topRow).toBe(label(row));
      expect(await drawn()).toBeLessThan(100);
      expect(
        await w
          .getByRole("row")
          .filter({ hasText: label(1) })
          .count(),
      ).toBe(0);
    }
    // At the very bottom the last row is drawn, right above the scroller's lower edge.
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect
      .poll(() =>
        scroller.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.bottom - 5);
          return hit?.closest("tr")?.lastElementChild?.textContent ?? "";
        }),
      )
      .toBe(label(ROWS));
    await rig.screenshot(page, "ledger-window-scrolled");
    // Another filter starts from its top.
    await w.getByRole("combobox", { name: "Durum" }).selectOption({ label: "Onaylı" });
    await expect.poll(topRow).toBe(label(1));

    await page.emulateMedia({ media: "print" });
    await expect.poll(drawn).toBe(ROWS);
    const printed = await page.evaluate(() => document.body.innerText);
    for (const i of [1, 250, ROWS]) expect(printed).toContain(label(i));
    expect((await page.pdf()).length).toBeGreaterThan(1000);
    await page.emulateMedia({ media: "screen" });
    await expect.poll(drawn).toBeLessThan(100);
  });

  it("a top-up shows the transfer details, copies the reference and is mirrored once confirmed", async () => {
    const u = await walletUser("cuzdan@nuvak.test", "Can");
    const page = await accountTab(u.id, true);
    await rig.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: rig.native.origin });
    await page.getByRole("main").getByText("123,45 ₺", { exact: true }).waitFor();
    await expect.poll(() => sql(`SELECT count(*) FROM ledger_entries`)).toBe("4");

    await page.getByRole("button", { name: "+ Bakiye yükle (IBAN)" }).click();
    const dialog = page.getByRole("dialog", { name: "Bakiye yükle" });
    await dialog.getByRole("button", { name: "Havale bilgilerini al" }).click();
    await dialog.getByText("Havale bilgileri").waitFor();
    const cloudLedger = (await rig.cloud.api("GET", "/me/wallet/ledger", undefined, u.tokens.accessToken)).body.entries;
    const topup = cloudLedger.at(-1);
    expect(topup).toMatchObject({ kind: "topup", amountMinor: 10000, status: "pending" });
    expect((await rig.cloud.requestsOf("me.wallet.topupRequest")).map((r) => r.body)).toEqual([{ amountMinor: 10000 }]);
    for (const text of [
      topup.ibanReference,
      "TR00 0000 0000 0000 0000 0000 00",
      "Nuvak Test A.Ş.",
      "Test Bankası",
      "100 ₺",
    ])
      await dialog.getByText(text, { exact: true }).waitFor();
    const expiry = await page.evaluate((at) => new Date(at).toLocaleString("tr-TR"), topup.expiresAt);
    await dialog.getByText(expiry, { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Kopyala: Açıklama (referans kodu)" }).click();
    await dialog.getByRole("button", { name: "Kopyalandı ✓: Açıklama (referans kodu)" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(topup.ibanReference);
    // Only the reference, the IBAN and the holder have copy buttons (the amount and bank none).
    expect(await dialog.getByRole("button", { name: /^Kopyala/ }).count()).toBe(3);
    await rig.screenshot(page, "topup-result");
    await dialog.getByRole("button", { name: "Tamam" }).click();
    await page.getByText("Yolda: 150 ₺", { exact: true }).waitFor();

    await rig.cloud.control("POST", `/__control/topups/${topup.id}/confirm`);
    await page.clock.runFor(300_000);
    await page.getByRole("main").getByText("223,45 ₺", { exact: true }).waitFor();
    await expect.poll(() => sql(`SELECT status FROM ledger_entries WHERE id='${topup.id}'`)).toBe("confirmed");
    const w = await openLedger(page);
    const row = w.getByRole("row").filter({ hasText: topup.ibanReference });
    expect((await row.getByRole("cell").allInnerTexts()).slice(1, 5)).toEqual([
      "Bakiye yükleme",
      "Onaylı",
      "100,00 ₺",
      "223,45 ₺",
    ]);
    await w.getByText("✓ Zincir geçerli (5 kayıt)").waitFor();
    await rig.screenshot(page, "ledger-after-confirm");
    await w.getByRole("button", { name: "Kapat" }).click();

    await page.getByRole("button", { name: "Bakiye iadesi talep et" }).click();
    const refund = page.getByRole("dialog", { name: "İade talebi" });
    await refund.getByText("223,45 ₺").waitFor();
    await refund.getByLabel("İade tutarı (₺)").fill("1.15");
    await refund.getByLabel("IBAN ve alıcı adı").fill("TR12 3456 7890 1234 - Dr. Can Demir");
    await refund.getByLabel("Gerekçe").fill("Kullanmıyorum");
    await rig.screenshot(page, "refund-form");
    await refund.getByRole("button", { name: "Talep et" }).click();
    await refund.getByText("İade talebi alındı").waitFor();
    expect((await rig.cloud.requestsOf("me.wallet.refundRequest")).map((r) => r.body)).toEqual([
      { amountMinor: 115, ibanInfo: "TR12 3456 7890 1234 - Dr. Can Demir", reason: "Kullanmıyorum" },
    ]);
    await rig.screenshot(page, "refund-result");
  });

  it("a tampered mirror raises the alert; a resync archives, refills and clears it", async () => {
    const u = await walletUser("cuzdan@nuvak.test", "Can");
    const page = await accountTab(u.id);
    await expect.poll(() => sql(`SELECT count(*) FROM ledger_entries`)).toBe("4");
    const second = sql(`SELECT id FROM ledger_entries ORDER BY seq LIMIT 1 OFFSET 1`);
    sql(`UPDATE ledger_entries SET amount_minor = amount_minor + 100 WHERE id='${second}'`);
    await page.getByRole("button", { name: "Bakiyeyi yenile" }).click();
    await alert(page).waitFor();
    await alert(page)
      .getByText(`(kayıt: ${second.slice(0, 8)}…)`)
      .waitFor();
    await rig.screenshot(page, "chain-alert");
    const w = await openLedger(page);
    await w.getByText("✗ Zincir bozuk").waitFor();
    await w.getByRole("button", { name: "Kapat" }).click();

    // The label while it runs is caught by an observer: the reset itself takes milliseconds.
    await page.evaluate(() => {
      const w = window as unknown as { __resyncLabel?: boolean };
      new MutationObserver(() => {
        if ([...document.querySelectorAll("button")].some((b) => b.textContent === "Eşitleniyor…" && b.disabled))
          w.__resyncLabel = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const before = rig.list(rig.app());
    await alert(page).getByRole("button", { name: "Yeniden eşitle" }).click();
    // The mirror held four entries before too: the refill shows in the tampered amount coming back.
    await expect
      .poll(() => [
        sql(`SELECT count(*) FROM ledger_entries`),
        sql(`SELECT amount_minor FROM ledger_entries WHERE id='${second}'`),
      ])
      .toEqual(["4", "5000"]);
    const archives = rig.list(rig.app()).filter((f) => !before.includes(f));
    expect(archives.filter((f) => f.startsWith("cuzdan-arsiv-"))).toHaveLength(1);
    expect(await page.evaluate(() => (window as unknown as { __resyncLabel?: boolean }).__resyncLabel)).toBe(true);
    const after = await openLedger(page);
    await after.getByText("✓ Zincir geçerli (4 kayıt)").waitFor();
    expect(await alert(page).count()).toBe(0);
    await rig.screenshot(page, "after-resync");
  });

  it("a cloud chain changed on the server keeps the alert; a broken link changes nothing", async () => {
    const first = await walletUser("cuzdan@nuvak.test", "Can");
    let page = await accountTab(first.id);
    await expect.poll(() => sql(`SELECT count(*) FROM ledger_entries WHERE user_id='${first.id}'`)).toBe("4");
    await page.close();

    const other = await walletUser("ikinci@nuvak.test", "Ece");
    await rig.cloud.control("POST", "/__control/ledger/tamper", { userId: other.id, index: 1, mode: "note" });
    page = await accountTab(other.id);
    await alert(page).waitFor();
    const otherIds = sql(`SELECT id FROM ledger_entries WHERE user_id='${other.id}' ORDER BY seq`).split("\n");
    await alert(page)
      .getByText(`(kayıt: ${otherIds[1].slice(0, 8)}…)`)
      .waitFor();
    await alert(page).getByRole("button", { name: "Yeniden eşitle" }).click();
    await expect.poll(() => rig.list(rig.app()).filter((f) => f.startsWith("cuzdan-arsiv-")).length).toBe(1);
    await alert(page).getByRole("button", { name: "Yeniden eşitle" }).waitFor();
    expect(await alert(page).count()).toBe(1);
    await rig.screenshot(page, "server-chain-alert");

    // A broken link in the cloud's list: nothing appended, the alert as it was.
    await rig.cloud.control("POST", "/__control/ledger/" + other.id, { kind: "adjust", amountMinor: 100 });
    await rig.cloud.control("POST", "/__control/ledger/tamper", { userId: other.id, index: 4, mode: "link" });
    await page.getByRole("button", { name: "Bakiyeyi yenile" }).click();
    await expect.poll(async () => (await rig.cloud.requestsOf("me.wallet.ledger")).length).toBeGreaterThanOrEqual(4);
    await alert(page)
      .getByText(`(kayıt: ${otherIds[1].slice(0, 8)}…)`)
      .waitFor();
    expect(sql(`SELECT count(*) FROM ledger_entries WHERE user_id='${other.id}'`)).toBe("4");

    await alert(page).getByRole("button", { name: "Sorun bildir" }).click();
    const report = page.getByRole("dialog", { name: "Sorun bildir" });
    expect(await report.getByRole("textbox", { name: "Sorunun kısa özeti" }).inputValue()).toBe(PREFILL);
    await rig.screenshot(page, "report-from-alert");
    await report.getByRole("button", { name: "İptal" }).click();
    await page.close();

    // The first user again on the same data folder: the archived mirror is refilled, whole.
    await rig.signIn({ email: "cuzdan@nuvak.test", password: PASSWORD });
    page = await accountTab(first.id);
    await expect.poll(() => sql(`SELECT count(*) FROM ledger_entries WHERE user_id='${first.id}'`)).toBe("4");
    const w = await openLedger(page);
    await w.getByText("✓ Zincir geçerli (4 kayıt)").waitFor();
    expect(await alert(page).count()).toBe(0);
    await rig.screenshot(page, "first-user-again");
  });
});
