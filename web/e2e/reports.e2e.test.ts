// The run report on the real native side: a sealed run in the report window, the doctor's note
// kept through the window's close button, and the export written through the native commands and
// read back from disk in Chromium.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fixturePatients, FIXTURE_RUN } from "../test/visitReportFixtures";
import { BACKUP_EXISTS_TEXT, EXISTS_TEXT } from "../src/report-export/texts";
import { keysHandedOver } from "./appSteps";
import { layFixtureRun, type TreeEntry } from "./fixtureTree";
import { setUpRig } from "./rig";

const rig = setUpRig({ outputRoot: true });
const USER = "u-hekim";
const LABEL = "report-" + FIXTURE_RUN;

function layTree(user = USER, extra: TreeEntry[] = []): void {
  layFixtureRun(rig, user, extra);
}

/** A run folder under the output root as the engine leaves it: "_run.json" (unless `meta` is
 *  null) and files of the given sizes (paths relative to the run folder). Answers its path. */
function layOutputRun(
  automation: string,
  folder: string,
  meta: Record<string, unknown> | null,
  files: Record<string, number>,
): string {
  const dir = join(rig.native.outputRoot!, automation, folder);
  mkdirSync(dir, { recursive: true });
  if (meta) writeFileSync(join(dir, "_run.json"), JSON.stringify(meta));
  for (const [rel, size] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, rel)), { recursive: true });
    writeFileSync(join(dir, rel), Buffer.alloc(size, "x"));
  }
  return dir;
}

/** The main window signed in as `userId` (notice acknowledged), on "Vizitler". */
async function openVisits(userId: string, display: Record<string, string> = {}): Promise<Page> {
  const main = await rig.open("/", {
    before: async (p) => {
      await p.addInitScript(
        ([id, names]) => {
          localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2");
          for (const [automation, name] of Object.entries(names))
            localStorage.setItem("nuvak:display:" + automation, JSON.stringify({ name }));
        },
        [userId, display] as const,
      );
    },
  });
  await main.getByRole("heading", { name: "Anasayfa" }).waitFor();
  await main
    .getByRole("navigation", { name: "Ana menü" })
    .getByRole("button", { name: "Vizitler", exact: true })
    .click();
  return main;
}

/** The report window as the viewer's opener makes it, from a main window. */
async function openReportWindow(): Promise<Page> {
  layTree();
  await rig.invoke("set_current_user", { userId: USER });
  const main = await rig.open("/e2e/blank.html");
  await main.waitForFunction(() => !!window.__NUVAK__);
  await main.evaluate(
    ([label, run]) =>
      window.__NUVAK__!.window.create(label, {
        url: "index.html?reportRun=" + encodeURIComponent(run),
        title: "Rapor — " + run,
        width: 1200,
        height: 800,
        center: true,
      }),
    [LABEL, FIXTURE_RUN],
  );
  const page = await rig.window(LABEL);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.getByText("Dahiliye Servisi (3. Kat) Klinik Rapor — 2026-03-14").waitFor();
  return page;
}

/** How far the document reaches below the window (0 when the page itself cannot scroll). */
const overflowBelow = (page: Page) =>
  page.evaluate(() => Math.max(0, document.documentElement.scrollHeight - window.innerHeight));

const identities = () => {
  const out = new Set<string>();
  for (const p of fixturePatients()) {
    for (const v of [p.name, String(p.meta.ad ?? "")]) {
      if (v.trim().length < 3) continue;
      out.add(v);
      out.add(v.toLocaleUpperCase("tr"));
    }
  }
  return [...out];
};

describe("run report", () => {
  it("shows the sealed run in its window and keeps a note typed just before the close button", async () => {
    const page = await openReportWindow();
    const n = fixturePatients().length;
    await page.getByText(`Dahiliye Servisi • ${n} hasta`).waitFor();
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-kvkk-report"))).toBe("1");
    const rooms = await page.locator("[data-patient]").evaluateAll((rows) => rows.map((r) => r.textContent));
    expect(rooms).toHaveLength(n);
    // The report scrolls inside its pane; the window itself never scrolls into blank space.
    expect(await overflowBelow(page)).toBe(0);
    // The first patient's record has no diagnoses: that section takes no place, and the warnings
    // and allergies span the whole top row.
    await page.getByRole("heading", { level: 2, name: "Sevgi Tan" }).waitFor();
    const box = (selector: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((el) => [el.getBoundingClientRect().left, el.getBoundingClientRect().width]);
    expect(await box('[data-section="warnings"]')).toEqual(await box(".vr-layout"));
    // In the list a long patient id gives way to the name.
    const name = page.locator('[data-patient="p-alerji-atlandi"] > span').first();
    expect(await name.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await rig.screenshot(page, "report-window");

    // Arrow keys move the selection.
    const selected = () => page.locator("[data-patient][aria-current='true']").getAttribute("data-patient");
    const first = await selected();
    await page.keyboard.press("ArrowRight");
    await expect.poll(selected).not.toBe(first);
    await page.keyboard.press("ArrowLeft");
    await expect.poll(selected).toBe(first);

    await page.getByTitle("Notları aç").click();
    const editor = page.locator("[data-notes-drawer] [contenteditable='true']");
    await editor.click();
    await page.keyboard.type("Kontrol kültürü yarın");
    // Not while the editor has the focus.
    await page.keyboard.press("ArrowRight");
    expect(await selected()).toBe(first);
    expect(await overflowBelow(page)).toBe(0);
    // The drawer's heading keeps the patient's name whole beside the title.
    const drawerName = page.locator("[data-notes-drawer] header > span").first();
    expect(await drawerName.textContent()).toBe("— Sevgi Tan");
    expect(await drawerName.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await rig.screenshot(page, "report-window-notes");
    const closed = page.waitForEvent("close");
    await rig.pressCloseButton(LABEL);
    await closed;
    expect(await rig.invoke<string | null>("note_read", { patientId: first })).toContain("Kontrol kültürü yarın");
  });

  it("exports the run from the report window: names, refusals, the page and the backup read back", async () => {
    layTree();
    await rig.invoke("set_current_user", { userId: USER });
    const [p1, p2] = fixturePatients();
    await rig.invoke("note_write", {
      patientId: p1!.id,
      text: `${p1!.name} için <img src=x onerror=alert(1)> **kültür**`,
    });
    await rig.invoke("note_write", { patientId: p2!.id, text: "Taburcu planı" });
    const page = await openReportWindow();
    const dir = mkdtempSync(join(tmpdir(), "nuvak-export-"));
    const exportOnce = async (answer: string, anonymise = true) => {
      await page.getByRole("button", { name: "⤓ Dışa aktar" }).click();
      const dialog = page.locator("[data-report-export]");
      await dialog.waitFor();
      if (!anonymise) await dialog.getByText("✓ Anonimleştir (önerilen)").click();
      await rig.answerDialogs(answer);
      await dialog.getByRole("button", { name: "Konum seç ve aktar" }).click();
      return dialog;
    };

    // The dialog in both states of its options.
    await page.getByRole("button", { name: "⤓ Dışa aktar" }).click();
    const options = page.locator("[data-report-export]");
    await options.getByText("✓ Anonimleştir (önerilen)").waitFor();
    await options.getByText("✓ Doktor notlarını dahil et").waitFor();
    await rig.screenshot(page, "export-dialog-options-on");
    await options.locator('[data-option="anonymise"]').click();
    await options.locator('[data-option="notes"]').click();
    await options.getByText("⚠ Anonimleştirme KAPALI").waitFor();
    await options.getByText("Doktor notları dışa aktarılmayacak").waitFor();
    expect(
      await options.getByRole("checkbox").evaluateAll((c) => c.map((x) => (x as HTMLInputElement).checked)),
    ).toEqual([false, false]);
    await rig.screenshot(page, "export-dialog-options-off");
    await options.getByRole("button", { name: "İptal" }).click();
    await options.waitFor({ state: "detached" });

    // Typed without an extension: ".html" appended; page and backup written.
    const first = await exportOnce(join(dir, "rapor"));
    await first.waitFor({ state: "detached" });
    expect(rig.dialogsShown.at(-1)!.options).toMatchObject({
      filters: [{ name: "HTML sayfası", extensions: ["html"] }],
    });
    expect(String(rig.dialogsShown.at(-1)!.options.defaultPath)).toMatch(
      /\/rapor-vizit-dahiliye-2026-03-14-anonim\.html$/,
    );
    const page1 = readFileSync(join(dir, "rapor.html"), "utf8");
    const backup1 = readFileSync(join(dir, "rapor-notlar.md"), "utf8");

    // The same again, choosing the existing page: the backup check refuses.
    const second = await exportOnce(join(dir, "rapor.html"));
    await second.getByText(BACKUP_EXISTS_TEXT).waitFor();
    await second.getByRole("button", { name: "İptal" }).click();
    // Typed again without extension: the existing page is refused.
    const third = await exportOnce(join(dir, "rapor"));
    await third.getByText(EXISTS_TEXT).waitFor();
    await rig.screenshot(page, "export-dialog-refused");
    await third.getByRole("button", { name: "İptal" }).click();
    expect(readFileSync(join(dir, "rapor.html"), "utf8")).toBe(page1);
    expect(readFileSync(join(dir, "rapor-notlar.md"), "utf8")).toBe(backup1);

    // Anonymising off.
    const fourth = await exportOnce(join(dir, "acik"), false);
    await fourth.waitFor({ state: "detached" });
    const plain = readFileSync(join(dir, "acik.html"), "utf8");

    for (const v of identities()) {
      expect(page1, v).not.toContain(v);
      expect(backup1, v).not.toContain(v);
    }
    expect(identities().some((v) => plain.includes(v))).toBe(true);
    expect(plain).toContain(p1!.name);

    // The backup, line by line.
    const lines = backup1.split("\n");
    expect(lines[0]).toBe("# Nuvak Doktor Notları — rapor-vizit-dahiliye-2026-03-14");
    expect(lines[1]).toMatch(/^Üretildi: /);
    expect(lines[2]).toBe("> Anonimleştirilmiş — hasta kimlik bilgileri maskeli.");
    const entries = lines.filter((l) => l.startsWith("## "));
    expect(entries).toHaveLength(2);
    expect(entries.every((l) => l.startsWith("## Anonim Hasta"))).toBe(true);
    expect(backup1).toContain("Taburcu planı");

    // The page from disk, with scripts.
    const url = pathToFileURL(join(dir, "rapor.html")).href;
    const view = await rig.context.newPage();
    await view.setViewportSize({ width: 1280, height: 900 });
    await view.goto(url + "#hasta-h3");
    expect(await view.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content")).toBe(
      "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'",
    );
    expect(await view.title()).toBe("rapor-vizit-dahiliye-2026-03-14");
    expect(await view.locator("style").count()).toBe(1);
    expect(await view.locator("script").count()).toBe(1);
    const ids = await view.locator("section.ex-patient").evaluateAll((s) => s.map((x) => x.id));
    expect(ids).toEqual(fixturePatients().map((_, i) => `hasta-h${i + 1}`));
    const visible = () =>
      view
        .locator("section.ex-patient")
        .evaluateAll((s) => s.filter((x) => (x as HTMLElement).offsetParent !== null).map((x) => x.id));
    expect(await visible()).toEqual(["hasta-h3"]);
    // Two notes, two asides, sanitised markup only.
    const asides = view.locator("aside.ex-note");
    expect(await asides.count()).toBe(2);
    expect(await asides.locator("h2").allTextContents()).toEqual(["Doktor Notu", "Doktor Notu"]);
    expect(await asides.locator("img, script, [onerror]").count()).toBe(0);
    expect(await asides.locator("strong").allTextContents()).toEqual(["kültür"]);
    await rig.screenshot(view, "exported-wide");
    await view.setViewportSize({ width: 800, height: 900 });
    // Narrow: one patient per stop of a shelf that scrolls inside itself; sections that collapse on
    // narrow pages start closed, the others open.
    expect(await view.evaluate(() => document.documentElement.scrollWidth)).toBe(800);
    const bodies = (sel: string) =>
      view
        .locator(`#hasta-h1 ${sel} > .vr-body`)
        .evaluateAll((b) => b.map((x) => getComputedStyle(x).display !== "none"));
    expect(await bodies("[data-collapse-narrow]")).not.toContain(true);
    expect(await bodies("[data-section]:not([data-collapse-narrow])")).not.toContain(false);
    // The chevrons say the same: pointing down (turned) only where the body shows.
    const chevrons = (sel: string) =>
      view.locator(`#hasta-h1 ${sel} > label > .vr-chevron`).evaluateAll((c) => {
        // Their turn is animated: read where it ends.
        for (const a of document.getAnimations()) a.finish();
        return [...new Set(c.map((x) => getComputedStyle(x).rotate))];
      });
    expect(await chevrons("[data-collapse-narrow]")).toEqual(["none"]);
    expect(await chevrons("[data-section]:not([data-collapse-narrow])")).toEqual(["90deg"]);
    await rig.screenshot(view, "exported-narrow");
    await view.emulateMedia({ media: "print" });
    expect(await visible()).toEqual(ids);
    expect(await chevrons("[data-section]")).toEqual(["90deg"]);
    // Paper is narrow: the patients follow one another down the page, each the page's width.
    const boxes = await view.locator("section.ex-patient").evaluateAll((s) =>
      s.map((x) => {
        const r = x.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, inner: x.scrollHeight - x.clientHeight };
      }),
    );
    boxes.forEach((b, i) => {
      expect(b.left).toBeGreaterThanOrEqual(0);
      expect(b.right).toBeLessThanOrEqual(800);
      expect(b.inner, "no scrolling inside a patient on paper").toBe(0);
      if (i > 0) expect(b.top).toBeGreaterThanOrEqual(boxes[i - 1]!.bottom);
    });
    await rig.screenshot(view, "exported-print");
    // Printed on A4, each patient begins a page of its own.
    const pdf = (await view.pdf({ format: "A4" })).toString("latin1");
    expect((pdf.match(/\/Type\s*\/Page\b/g) ?? []).length).toBeGreaterThanOrEqual(ids.length);

    // Without scripts every section shows.
    const off = await rig.context.browser()!.newContext({ javaScriptEnabled: false });
    const still = await off.newPage();
    await still.setViewportSize({ width: 1280, height: 900 });
    await still.goto(url + "#hasta-h3");
    const shown = await still
      .locator("section.ex-patient")
      .evaluateAll((s) => s.filter((x) => (x as HTMLElement).offsetParent !== null).length);
    expect(shown).toBe(ids.length);
    await off.close();
  });

  it("lists the runs under the visit automations and opens a report as a modal, then in its window", async () => {
    // The seeded user (with a workplace) signs in; the tree and the user's key are laid before
    // the main window starts.
    const { user } = await rig.signIn();
    const run = (count: number) =>
      JSON.stringify({
        meta: { automationId: "vizit-dahiliye", startedAt: "2026-03-10 08:00", hastaSayisi: count },
        patientIds: [],
      });
    layTree(user.id, [
      { user: user.id, path: "runs/20260310_vizit-dahiliye/run.json", content: run(2), seal: { keyOf: "u-baska" } },
      { user: user.id, path: "runs/r-bos/run.json", content: run(0), seal: "owner" },
    ]);
    const main = await openVisits(user.id);
    const panel = main.locator("[data-reports-panel]");
    await panel.getByText("Raporlar ve çıktılar").waitFor();
    await panel.getByText(`${fixturePatients().length} hasta`).waitFor();
    const unreadable = panel.locator("button", { hasText: "okunamadı" });
    expect(await unreadable.getAttribute("title")).toBe(
      "Bu rapor açılamıyor — farklı bir kullanıcı hesabının anahtarıyla kaydedilmiş olabilir. Silebilir veya ilgili hesapla giriş yapıp açabilirsiniz.",
    );
    expect(await panel.locator("[data-run-entry]").count()).toBe(2);
    await rig.screenshot(main, "reports-panel");

    // The modal viewer: Escape does not close it.
    await panel.getByText(`${fixturePatients().length} hasta`).click();
    const modal = main.locator("[data-report-modal]");
    await modal.getByText("Dahiliye Servisi (3. Kat) Klinik Rapor — 2026-03-14").waitFor();
    expect(await main.evaluate(() => document.documentElement.getAttribute("data-kvkk-report"))).toBe("1");
    await main.keyboard.press("Escape");
    expect(await modal.isVisible()).toBe(true);
    expect(await overflowBelow(main)).toBe(0);
    await rig.screenshot(main, "report-modal");
    await modal.getByRole("button", { name: "⛶ Tam ekran" }).click();
    await rig.screenshot(main, "report-modal-full-screen");

    // In its own window, titled as the list names the run (never by its id): the modal goes; a
    // second opening makes no second window.
    const [name, startedAt] = await panel
      .locator("[data-run-entry]")
      .filter({ hasText: `${fixturePatients().length} hasta` })
      .locator("button > span")
      .allTextContents();
    await modal.getByRole("button", { name: "⧉ Yeni pencere" }).click();
    const win = await rig.window(LABEL);
    await modal.waitFor({ state: "detached" });
    expect(rig.windowCreations).toEqual([
      {
        label: LABEL,
        url: expect.stringContaining(`index.html?reportRun=${FIXTURE_RUN}&`),
        options: { title: `Rapor — ${name} · ${startedAt}`, width: 1200, height: 800, center: true },
      },
    ]);
    expect(startedAt).toMatch(/^\d\d\.\d\d\.\d{4} \d\d:\d\d$/);
    await win.getByText("Dahiliye Servisi (3. Kat) Klinik Rapor — 2026-03-14").waitFor();
    await panel.getByText(`${fixturePatients().length} hasta`).click();
    await main.locator("[data-report-modal]").getByRole("button", { name: "⧉ Yeni pencere" }).click();
    await main.locator("[data-report-modal]").waitFor({ state: "detached" });
    expect(rig.windowCreations).toHaveLength(1);

    // Deleting the unreadable report.
    await unreadable.locator("xpath=..").getByRole("button", { name: "Raporu sil" }).click();
    await panel.getByRole("button", { name: "Evet" }).click();
    await unreadable.waitFor({ state: "detached" });
    const left = await rig.invoke<{ run_id: string }[]>("run_list");
    expect(left.map((r) => r.run_id)).not.toContain("20260310_vizit-dahiliye");
  });

  it("after a restart lists the sealed run at once on the home page and under the visits, one row per run", async () => {
    const { user } = await rig.signIn();
    layTree(user.id);
    // The same run also left its output folder, named by its start time.
    layOutputRun(
      "vizit-dahiliye",
      "2026-03-14T08-00-00-000Z__ab12",
      { automationId: "vizit-dahiliye", category: "vizit", startedAt: "2026-03-14 08:00", status: "completed" },
      { "rapor.txt": 10 },
    );
    // A restart of the application: the native side serves no storage user until the frame names one.
    await rig.restartHeadless();
    const main = await rig.open("/", {
      before: async (p) => {
        await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
      },
    });
    const runs = main.getByRole("region", { name: "Son çalıştırmalar" });
    await runs.getByRole("button", { name: new RegExp(`${fixturePatients().length} hasta`) }).waitFor();
    expect(await runs.getByRole("button", { name: /dosya/ }).count()).toBe(0);
    await rig.screenshot(main, "home-after-restart");

    // The visits module was mounted with the frame: its panel read the list then.
    await main
      .getByRole("navigation", { name: "Ana menü" })
      .getByRole("button", { name: "Vizitler", exact: true })
      .click();
    const panel = main.locator("[data-reports-panel]");
    await panel.getByText(`${fixturePatients().length} hasta`).waitFor();
    const entries = panel.locator("[data-run-entry]");
    expect(await entries.evaluateAll((els) => els.map((e) => e.getAttribute("data-run-entry")))).toEqual([
      "report:" + FIXTURE_RUN,
    ]);
    await rig.screenshot(main, "reports-after-restart");
  });

  it("lists the output runs beside the reports, leaves out empty and development runs, and shows a folder's files as text", async () => {
    const { user } = await rig.signIn();
    layTree(user.id);
    const meta = (startedAt: string, status: string, extra: Record<string, unknown> = {}) => ({
      automationId: "vizit-dahiliye",
      category: "vizit",
      startedAt,
      status,
      ...extra,
    });
    const MARKUP = "<img src=x onerror=alert(1)>.csv";
    const done = layOutputRun("vizit-dahiliye", "2026-03-15T09-30-00-000Z", meta("2026-03-15T09:30:00", "completed"), {
      [MARKUP]: 1024,
      "a&amp;b.txt": 1023,
      "grafik.png": 1_600_000,
      "ozet.txt": 512,
      "tablo.csv": 3000,
      "ekler/foto-1.jpg": 10,
      "ekler/alt/foto-2.jpg": 10,
    });
    const cancelled = layOutputRun(
      "vizit-dahiliye",
      "2026-03-13T10-00-00-000Z",
      meta("2026-03-13T10:00:00", "cancelled"),
      { "yarim.csv": 100 },
    );
    const failed = layOutputRun("vizit-dahiliye", "2026-03-12T10-00-00-000Z", meta("2026-03-12T10:00:00", "failed"), {
      "hata.log": 100,
    });
    // Its files were deleted after the run, as the folder's note asks: the count of the metadata stays.
    const emptied = layOutputRun(
      "vizit-dahiliye",
      "2026-03-11T10-00-00-000Z",
      meta("2026-03-11T10:00:00", "completed", { fileCount: 2 }),
      {},
    );
    // Left out: a run without files, a run marked as a development run, and a run of an
    // automation that lives in the development packages folder.
    layOutputRun("vizit-dahiliye", "2026-03-16T10-00-00-000Z", meta("2026-03-16T10:00:00", "completed"), {});
    layOutputRun(
      "vizit-dahiliye",
      "2026-03-17T10-00-00-000Z",
      meta("2026-03-17T10:00:00", "completed", { dev: true }),
      { "deneme.csv": 10 },
    );
    layOutputRun(
      "vizit-gelistirme",
      "2026-03-18T10-00-00-000Z",
      { ...meta("2026-03-18T10:00:00", "completed"), automationId: "vizit-gelistirme" },
      { "deneme.csv": 10 },
    );
    mkdirSync(join(rig.native.home, ".config", "nuvak", "dev-automations", "vizit-gelistirme"), { recursive: true });
    const listed = await rig.invoke<{ dir: string; dev: boolean; fileCount: number }[]>("artifact_run_list");
    expect(listed.map((r) => [r.dir.split("/").slice(-2).join("/"), r.dev, r.fileCount])).toEqual([
      ["vizit-gelistirme/2026-03-18T10-00-00-000Z", true, 1],
      ["vizit-dahiliye/2026-03-17T10-00-00-000Z", true, 1],
      ["vizit-dahiliye/2026-03-16T10-00-00-000Z", false, 0],
      ["vizit-dahiliye/2026-03-15T09-30-00-000Z", false, 7],
      ["vizit-dahiliye/2026-03-13T10-00-00-000Z", false, 1],
      ["vizit-dahiliye/2026-03-12T10-00-00-000Z", false, 1],
      ["vizit-dahiliye/2026-03-11T10-00-00-000Z", false, 2],
    ]);

    const main = await openVisits(user.id, { "vizit-dahiliye": "Dahiliye vizit" });
    const alerts: string[] = [];
    main.on("dialog", (d) => {
      alerts.push(d.message());
      void d.dismiss();
    });
    const panel = main.locator("[data-reports-panel]");
    const rows = panel.locator("[data-run-entry]");
    await rows.nth(4).waitFor();
    expect(await rows.evaluateAll((els) => els.map((e) => e.getAttribute("data-run-entry")))).toEqual([
      "artifact:" + done,
      "report:" + FIXTURE_RUN,
      "artifact:" + cancelled,
      "artifact:" + failed,
      "artifact:" + emptied,
    ]);
    const n = fixturePatients().length;
    expect(await rows.allTextContents()).toEqual([
      "Dahiliye vizit15.03.2026 09:307 dosya",
      `Dahiliye vizit14.03.2026 08:00${n} hasta🗑`,
      "Dahiliye vizityarıda kesildi13.03.2026 10:001 dosya",
      "Dahiliye vizit12.03.2026 10:001 dosya",
      "Dahiliye vizit11.03.2026 10:002 dosya",
    ]);
    const refresh = panel.getByRole("button", { name: "Listeyi yenile" });
    expect(await refresh.getAttribute("title")).toBe("Yenile");
    expect(await rows.first().locator("button").getAttribute("title")).toBe(done);
    // Output runs have no delete button.
    expect(await rows.nth(0).getByRole("button", { name: "Raporu sil" }).count()).toBe(0);
    await rig.screenshot(main, "reports-panel-outputs");

    // The folder of the finished run: folders first, then files by name; names as text.
    await rows.first().locator("button").click();
    const dialog = main.locator("[data-artifact-dialog]");
    await dialog.locator("li[data-file]").first().waitFor();
    expect(await dialog.getByRole("heading").textContent()).toBe("Dahiliye vizit");
    expect(await dialog.locator("h2 + p").textContent()).toBe("15.03.2026 09:307 dosya");
    expect(await dialog.locator("code").textContent()).toBe(done);
    await dialog.getByText("Bu dosyalar şifrelenmeden bilgisayarınızda saklanır; işiniz bitince silin.").waitFor();
    const entries = await dialog
      .locator("li[data-file]")
      .evaluateAll((lis) => lis.map((li) => [...li.children].slice(0, 3).map((c) => c.textContent)));
    expect(entries).toEqual([
      ["📁", "ekler/", "2 dosya"],
      ["📄", MARKUP, "1 KB"],
      ["📄", "a&amp;b.txt", "1023 B"],
      ["📄", "grafik.png", "1,5 MB"],
      ["📄", "ozet.txt", "512 B"],
      ["📄", "tablo.csv", "3 KB"],
    ]);
    expect(await main.evaluate(() => document.querySelectorAll("img, [onerror]").length)).toBe(0);
    await rig.screenshot(main, "output-folder");

    // "Aç" and "Klasörü aç" hand the paths to the desktop's opener.
    await dialog.locator("li[data-file]").nth(1).getByRole("button", { name: "Aç", exact: true }).click();
    await expect.poll(() => rig.openedPaths()).toEqual([join(done, MARKUP)]);
    await dialog.getByRole("button", { name: "Klasörü aç" }).click();
    await expect.poll(() => rig.openedPaths()).toEqual([join(done, MARKUP), done]);
    expect(alerts).toEqual([]);
    // A file gone since the list was read: the refusal shows in the dialog's error box.
    rmSync(join(done, "ozet.txt"));
    await dialog.locator('li[data-file="ozet.txt"]').getByRole("button", { name: "Aç", exact: true }).click();
    await dialog.getByText("Açılamadı: Geçersiz çıktı yolu", { exact: true }).waitFor();
    expect(rig.openedPaths()).toHaveLength(2);
    await rig.screenshot(main, "output-folder-open-failed");
    await dialog.getByRole("button", { name: "Kapat" }).click();
    await dialog.waitFor({ state: "detached" });

    // The runs that did not complete say so in their dialogs.
    for (const [row, badge, other] of [
      [2, "yarıda kesildi", "hatayla bitti"],
      [3, "hatayla bitti", "yarıda kesildi"],
    ] as const) {
      await rows.nth(row).locator("button").click();
      await dialog.locator("li[data-file]").first().waitFor();
      expect(await dialog.locator("h2 + p").getByText(badge, { exact: true }).count()).toBe(1);
      expect(await dialog.getByText(other).count()).toBe(0);
      await rig.screenshot(main, `output-folder-${row === 2 ? "cancelled" : "failed"}`);
      await dialog.getByRole("button", { name: "Kapat" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    await rows.nth(4).locator("button").click();
    await dialog.getByText("Klasör boş görünüyor — taşınmış veya silinmiş olabilir.", { exact: true }).waitFor();
    expect(await dialog.locator("h2 + p").textContent()).toBe("11.03.2026 10:002 dosya");
  });

  it("shows a run that ends on the engine in the open panel without a refresh, then a cancelled one", async () => {
    const { user } = await rig.signIn();
    await rig.configureEngine({
      automations: [
        { id: "gece-vizit", name: "Gece vizit", version: "1.0.0", category: "vizit", session: { kind: "none" } },
      ],
      runStepMs: 50,
    });
    const main = await openVisits(user.id);
    const panel = main.locator("[data-reports-panel]");
    await panel
      .getByText("Henüz rapor veya çıktı yok — otomasyon çalıştırınca burada listelenir.", { exact: false })
      .waitFor();
    expect(await panel.textContent()).toBe(
      "Raporlar ve çıktılar · Henüz rapor veya çıktı yok — otomasyon çalıştırınca burada listelenir.",
    );
    const card = main.locator('article[data-automation-id="gece-vizit"]');
    const rows = panel.locator("[data-run-entry]");
    // A run seals its report only under its doctor's key, which the page hands to the engine once
    // its key step is done: on a busy machine that can come after the visits are on screen.
    await expect.poll(() => keysHandedOver(rig)).toContain(user.id);

    await card.getByRole("button", { name: "Çalıştır", exact: true }).click();
    // The run sealed a report and left an output folder: one row, its report.
    await rows.filter({ hasText: "4 hasta" }).waitFor();
    const kinds = () => rows.evaluateAll((els) => els.map((e) => e.getAttribute("data-run-entry")!.split(":")[0]));
    expect(await kinds()).toEqual(["report"]);
    expect(await rows.filter({ hasText: "Gece vizit" }).count()).toBe(1);
    expect(await rows.filter({ hasText: "1 dosya" }).count()).toBe(0);
    expect(await panel.getByText("yarıda kesildi").count()).toBe(0);

    // A run stopped half-way leaves its output folder, marked in the list.
    await rig.configureEngine({ runStepMs: 60_000 });
    await card.getByRole("button", { name: "Sıfırla", exact: true }).click();
    await card.getByRole("button", { name: "Çalıştır", exact: true }).click();
    await card.getByText("Adım 1 tamam").first().waitFor();
    await card.getByRole("button", { name: "Durdur", exact: true }).click();
    await card.getByRole("button", { name: "Evet", exact: true }).click();
    const stopped = rows.filter({ hasText: "yarıda kesildi" });
    await stopped.waitFor();
    expect(await stopped.textContent()).toMatch(/^Gece vizityarıda kesildi\d\d\.\d\d\.\d{4} \d\d:\d\d1 dosya$/);
    expect(await kinds()).toEqual(["artifact", "report"]);
    await card.getByRole("img", { name: "Son çalıştırma iptal edildi" }).waitFor();
    await panel.scrollIntoViewIfNeeded();
    await rig.screenshot(main, "reports-panel-after-runs");
    await stopped.locator("button").click();
    const dialog = main.locator("[data-artifact-dialog]");
    await dialog.locator('li[data-file="rapor.txt"]').waitFor();
    expect(await dialog.locator("h2 + p").getByText("yarıda kesildi", { exact: true }).count()).toBe(1);
  });
});
