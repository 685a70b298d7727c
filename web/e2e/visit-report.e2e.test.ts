// The visit report on the real native side: the fixture patients are sealed into the user's data
// tree by nuvak-fixture-tree, nuvak-headless serves them through the storage commands, and the
// harness page shows one patient's report of the run.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FIXTURE_RUN } from "../test/visitReportFixtures";
import { layFixtureRun } from "./fixtureTree";
import { setUpRig } from "./rig";

const rig = setUpRig();
const USER = "u-hekim";

// Theme colours of the light theme, as computed styles report them.
const HIGH = "rgb(190, 18, 60)";
const LOW = "rgb(29, 78, 216)";
const DANGER = "rgb(225, 29, 72)";
const WARNING = "rgb(217, 119, 6)";
const SUCCESS = "rgb(5, 150, 105)";

/** Seals the fixture run into the user's tree (the index plain, as earlier versions left it). */
function layTree(): void {
  const laid = layFixtureRun(rig, USER);
  expect(laid.written).toBe(String(laid.files));
}

async function openReport(patient: string, layout: "classic" | "two-col"): Promise<Page> {
  layTree();
  await rig.invoke("set_current_user", { userId: USER });
  const page = await rig.open(`/e2e/visit-report.html?run=${FIXTURE_RUN}&patient=${patient}&layout=${layout}`);
  await page.locator("[data-ready]").waitFor();
  // The header's name comes from patient_read_meta.
  await page.getByRole("heading", { level: 2 }).filter({ hasText: "Elif Karadağ" }).waitFor();
  return page;
}

const sectionOrder = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-section]")].map((s) => [
      s.getAttribute("data-section"),
      s.querySelector('[role="heading"]')?.textContent,
    ]),
  );

const colour = (page: Page, selector: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el) => getComputedStyle(el).color);

describe("visit report", () => {
  it("shows a sealed patient in the classic layout: order, texts, colours, cultures and the panic copy", async () => {
    await rig.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: rig.native.origin });
    const page = await openReport("p-elif", "classic");

    expect(await sectionOrder(page)).toEqual([
      ["diagnoses", "Tanılar"],
      ["warnings", "Uyarılar"],
      ["allergies", "Alerjiler"],
      ["lab-trend", "Lab Trend Grafiği"],
      ["lab", "Laboratuvar"],
      ["culture", "Kültür Sonuçları"],
      ["ceiba", "Ceiba YB Verileri"],
      ["screening", "Tarama"],
      ["radiology", "Görüntüleme"],
      ["order", "Order / Tedavi"],
      ["consult", "Konsültasyonlar"],
      ["clinical-notes", "Klinik İzlem"],
    ]);
    expect(await page.locator("header").textContent()).toBe(
      "Elif Karadağ312/BYaş/Cinsiyet: 67 / KadınBirim: DahiliyeYatış: 8 Mart 2026",
    );

    // Laboratory: CRP 7,2 over 0-5 high, WBC 3,1 under 4-10 low, procalcitonin 0,3 under <0,5
    // normal; the 17-day gap cut CRP's oldest value.
    const crp = page.locator('[data-section="lab"] tr[data-test="CRP"]');
    expect(await crp.locator("[data-flag]").allTextContents()).toEqual(["7,2", "5,1", "3,0"]);
    expect(await colour(page, '[data-section="lab"] tr[data-test="CRP"] [data-flag="high"]')).toBe(HIGH);
    expect(await colour(page, '[data-section="lab"] tr[data-test="WBC"] [data-flag="low"]')).toBe(LOW);
    const pct = page.locator('[data-section="lab"] tr[data-test="Procalcitonin"] [data-flag]').first();
    expect(await pct.getAttribute("data-flag")).toBe("normal");
    expect(await pct.evaluate((el) => getComputedStyle(el).fontWeight)).toBe("400");
    expect(await page.locator('[data-section="lab"] tr[data-test="LDH"]').textContent()).toMatch(/^LDH(—)+$/);

    // Cultures: the two arms of one acceptance date form one card that grew; the laboratory's
    // "Kan Kültürü" was moved here; the viral panel comes last.
    const cards = page.locator('[data-section="culture"] [data-card]');
    expect(await cards.evaluateAll((els) => els.map((e) => e.getAttribute("data-card")))).toEqual([
      "balgam",
      "idrar",
      "kan-kulturu",
      "kan-kulturu",
      "viral-panel",
    ]);
    const blood = cards.nth(2);
    await blood.locator("summary").first().click();
    expect(await blood.locator(".vr-record > summary, div.vr-record").allTextContents()).toEqual([
      "Sağ Kol AerobÜreme oldu",
      "Sol Kol AnaerobÜreme olmadı",
    ]);
    expect(await blood.locator('summary [data-status="growth"]').first().textContent()).toBe("⚠ Üreme oldu");
    expect(await colour(page, '[data-card="kan-kulturu"] summary [data-status="growth"]')).toBe(DANGER);
    expect(await colour(page, '[data-card="idrar"] [data-status="no-growth"]')).toBe(SUCCESS);
    await blood.locator(".vr-record > summary").first().click();
    const tones = blood.locator("td[data-tone]");
    expect(await tones.allTextContents()).toEqual(["Dirençli", "Orta duyarlı", "Duyarlı"]);
    expect(await tones.evaluateAll((els) => els.map((e) => getComputedStyle(e).color))).toEqual([
      DANGER,
      WARNING,
      SUCCESS,
    ]);
    const viral = page.locator('[data-card="viral-panel"]');
    expect(await viral.textContent()).toContain("1 pozitif bulgu");
    expect(await colour(page, '[data-card="viral-panel"] tr[data-growth="positive"]')).toBe(DANGER);

    // Screening: the VRE culture moved here; the rectal CRE swab is positive.
    expect(await page.locator('[data-section="screening"]').textContent()).toContain("VRE tarama");
    expect(await colour(page, '[data-section="screening"] li[data-tone="positive"]')).toBe(DANGER);

    // Panic banner: the message reaches the clipboard and the button confirms for a moment.
    const copy = page.locator(".vr-panic").getByRole("button", { name: "Kopyala" });
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe("✓ Kopyalandı");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("Potasyum 6,8 mmol/L — panik değer");
    await expect.poll(() => copy.textContent(), { timeout: 10_000 }).toBe("Kopyala");

    await rig.screenshot(page, "classic");

    // Notes by day, newest open; an earlier day opens on a click. An earlier lab value gives its
    // full date and time as its hint.
    const days = page.locator('[data-section="clinical-notes"] details');
    expect(await days.locator("summary").allTextContents()).toEqual([
      "14 Mart 2026 2 not Dr. Selin Öztürk, Dr. Murat Kılıç",
      "13 Mart 2026 1 not Dr. Selin Öztürk",
    ]);
    expect(await days.first().getByText("Gece oligüri, sıvı dengesi izleniyor.").isVisible()).toBe(true);
    const earlier = days.nth(1).getByText("Solunum sesleri sağ bazalde azalmış.");
    expect(await earlier.isVisible()).toBe(false);
    await days.nth(1).locator("summary").click();
    expect(await earlier.isVisible()).toBe(true);
    const hint = await crp
      .getByText("5,1", { exact: true })
      .evaluate((el) => el.closest("[title]")?.getAttribute("title"));
    expect(hint).toBe("13 Mart 2026, 08:00");
  });

  it("shows the two-column layout, then a narrow page in one column", async () => {
    const page = await openReport("p-elif", "two-col");
    expect((await sectionOrder(page)).map(([id]) => id).slice(3)).toEqual([
      "lab-trend",
      "lab",
      "culture",
      "ceiba",
      "screening",
      "radiology",
      "order",
      "clinical-notes",
      "consult",
    ]);
    const left = (id: string) =>
      page.locator(`[data-section="${id}"]`).evaluate((el) => el.getBoundingClientRect().left);
    await page.setViewportSize({ width: 1280, height: 900 });
    expect(await left("lab")).toBeGreaterThan(await left("lab-trend"));
    await rig.screenshot(page, "two-col");

    await page.setViewportSize({ width: 400, height: 900 });
    expect(await left("lab")).toBe(await left("lab-trend"));
    expect(await left("consult")).toBe(await left("culture"));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow).toBeLessThanOrEqual(0);
    await rig.screenshot(page, "narrow");
  });

  it("keeps a drug ticked in the menu after a reload, and the sections open and close without scripts", async () => {
    const page = await openReport("p-elif", "classic");
    const bars = () => page.locator("[data-bar]").evaluateAll((els) => els.map((e) => e.getAttribute("data-bar")));
    expect(await bars()).toEqual(["Meropenem", "Seftriakson"]);
    await page.getByRole("button", { name: /^⚙ İlaçlar/ }).click();
    await page.getByRole("checkbox", { name: /PAROL 500/ }).check();
    expect(await bars()).toEqual(["Meropenem", "Seftriakson", "PAROL 500"]);
    expect(await page.getByRole("button", { name: /^⚙ İlaçlar/ }).textContent()).toBe("⚙ İlaçlar (3/4)");
    // Clipped at the first point of the chart, but started on the day of admission: no claim.
    expect(await page.locator('[data-bar="Meropenem"]').getAttribute("data-before")).toBeNull();

    await page.reload();
    await page.getByRole("heading", { level: 2 }).filter({ hasText: "Elif Karadağ" }).waitFor();
    expect(await bars()).toEqual(["Meropenem", "Seftriakson", "PAROL 500"]);
    await rig.screenshot(page, "drug-ticked");

    // The same markup in a page without scripts: the checkbox and its label still toggle.
    const markup = await page.evaluate(() => {
      const doc = document.documentElement.cloneNode(true) as HTMLElement;
      doc.querySelectorAll("script").forEach((s) => s.remove());
      return "<!doctype html>" + doc.outerHTML;
    });
    const quiet = await rig.context.browser()!.newContext({ javaScriptEnabled: false });
    try {
      const still = await quiet.newPage();
      await still.goto(`${rig.native.origin}/e2e/blank.html`);
      await still.setContent(markup, { waitUntil: "load" });
      const body = still.locator('[data-section="lab"] .vr-body');
      expect(await body.isVisible()).toBe(true);
      await still.locator('[data-section="lab"] label').click();
      expect(await body.isVisible()).toBe(false);
      await still.locator('[data-section="lab"] label').click();
      expect(await body.isVisible()).toBe(true);
      expect(await still.evaluate(() => document.querySelectorAll("script").length)).toBe(0);
    } finally {
      await quiet.close();
    }
  });
});
