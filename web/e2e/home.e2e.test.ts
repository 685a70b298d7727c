// The home page, the library and the status bar on the real native side: the user's runs come
// from a sealed data tree, the catalog from the stand-in cloud.
import { afterEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { layFixtureRun } from "./fixtureTree";
import { setUpRig } from "./rig";

const rig = setUpRig();
// A seed stays with the stand-in for later resets: the catalog goes back to empty.
afterEach(() => rig.cloud.reset({ catalog: [] }));

const CATALOG = [
  {
    id: "nefroloji-vizit",
    name: "Nefroloji vizit raporu",
    description: "Diyaliz hastalarının günlük özeti",
    category: "vizit",
    version: "1.0.0",
    acquisition: "install",
  },
  {
    id: "enfeksiyon-takip",
    name: "Enfeksiyon takip listesi",
    description: "Kültür sonuçlarını birime göre toplar",
    version: "0.3.0",
    acquisition: "request",
  },
];

async function shell(): Promise<{ page: Page; patients: number }> {
  await rig.cloud.reset({ catalog: CATALOG });
  const { user } = await rig.signIn();
  const { patients } = layFixtureRun(rig, user.id);
  const page = await rig.open("/", {
    before: async (p) => {
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  return { page, patients };
}

describe("home and library", () => {
  it("the home page lists the sealed run, the status bar shows the session and the balance", async () => {
    const { page, patients } = await shell();
    const runs = page.getByRole("region", { name: "Son çalıştırmalar" });
    await runs.getByRole("button", { name: `Vizit Dahiliye ${patients} hasta · 14.03 08:00` }).waitFor();
    await page.getByText(/^Hoşgeldiniz, .+\.$/).waitFor();

    const bar = page.getByRole("contentinfo", { name: "Durum çubuğu" });
    await bar.getByRole("button", { name: "HBYS: Bağlı değil" }).waitFor();
    await bar.getByRole("button", { name: "◎ Konsültasyon: HBYS bağlı değil" }).waitFor();
    await bar.getByRole("button", { name: / ₺$/ }).waitFor();
    await rig.screenshot(page, "home");

    // The consultation chip leads to the module; the HBYS chip opens the authorisation dialog.
    await bar.getByRole("button", { name: "◎ Konsültasyon: HBYS bağlı değil" }).click();
    await expect.poll(() => page.locator("header h1").textContent()).toBe("Konsültasyon Bildirimi");
    await bar.getByRole("button", { name: "HBYS: Bağlı değil" }).click();
    await page.getByRole("dialog", { name: "HBYS Yetkilendirme" }).waitFor();
    await rig.screenshot(page, "status-bar-hbys-dialog");
    expect(await rig.unexpectedProblems()).toEqual([]);
  });

  it("the library shows the tools, the catalog's addable items, a tool's page and a section page", async () => {
    const { page } = await shell();
    const nav = page.getByRole("navigation", { name: "Ana menü" });
    await nav.getByRole("button", { name: "Kütüphane" }).click();
    const addable = page.getByRole("region", { name: "Eklenebilecekler" });
    await addable.getByRole("button", { name: "Nefroloji vizit raporu" }).waitFor();
    await addable.getByText("Talep ile").waitFor();
    expect(await page.getByRole("button", { name: "Aç", exact: true }).count()).toBe(3);
    await rig.screenshot(page, "library");

    await addable.getByRole("button", { name: "Nefroloji vizit raporu" }).click();
    await expect.poll(() => page.locator("header h1").textContent()).toBe("Araç detayı");
    await page.getByText("Sunucudaki sürüm: v1.0.0").waitFor();
    await page.getByRole("button", { name: "Kur" }).waitFor();
    await page.getByText("Henüz çalıştırma yok.").waitFor();
    await rig.screenshot(page, "library-item");

    await nav.getByRole("button", { name: "İş Akışları", exact: true }).click();
    await page.getByRole("button", { name: "Çalıştır" }).first().waitFor();
    expect(await page.getByRole("button", { name: "Çalıştır" }).count()).toBe(3);
    await page.getByRole("button", { name: "Özel iş akışı talebi" }).waitFor();
    await rig.screenshot(page, "section-workflows");
    expect(await rig.unexpectedProblems()).toEqual([]);
  });
});
