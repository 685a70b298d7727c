// The navigation frame on the real native side: the sidebar's pages and sections, the collapse
// map across a reload, the settings tabs, the themes and the account menu.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { setUpRig } from "./rig";

const rig = setUpRig();

const ACCENTS: Record<string, string> = {
  light: "#2563eb",
  dark: "#60a5fa",
  "high-contrast": "#fbbf24",
  reading: "#cb4b16",
};

async function shell(): Promise<Page> {
  const { user } = await rig.signIn();
  const page = await rig.open("/", {
    before: async (p) => {
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  return page;
}

const heading = (page: Page) => page.locator("header h1").textContent();

describe("navigation", () => {
  it("moves between pages from the sidebar and keeps a collapsed section over a reload", async () => {
    const page = await shell();
    const nav = page.getByRole("navigation", { name: "Ana menü" });
    for (const [label, title] of [
      ["Kütüphane", "Kütüphane"],
      ["Vizitler", "Vizitler"],
      ["Konsültasyon Bildirimi", "Konsültasyon Bildirimi"],
      ["Özel İş Akışları", "Özel İş Akışları"],
      ["İş Akışları", "İş Akışları"],
      ["Yardım", "Yardım"],
      ["Ayarlar", "Ayarlar"],
      ["Anasayfa", "Anasayfa"],
    ]) {
      await nav.getByRole("button", { name: label, exact: true }).click();
      await expect.poll(() => heading(page)).toBe(title);
    }
    await expect.poll(() => nav.getByText("Nuvak v0.8.3 — Beta").count()).toBe(1);
    await rig.screenshot(page, "sidebar");

    await nav.getByRole("button", { name: "Yardım" }).click();
    await page.getByRole("button", { name: /Hasta verileri ve güvenlik/ }).click();
    await page.getByText("Raporlar AES-256-GCM ile şifreli saklanır.").waitFor();
    const contact = page.getByRole("region", { name: "İletişim" });
    await contact
      .getByText(
        "Sorunuz, öneriniz veya hata bildiriminiz için doğrudan geliştiriciye yazın. Mesajınız Nuvak yönetim paneline düşer.",
      )
      .waitFor();
    await contact.getByRole("button", { name: "Mesaj gönder" }).click();
    const feedback = page.getByRole("dialog", { name: "Bize yazın" });
    await feedback.getByRole("button", { name: "İptal" }).click();
    await feedback.waitFor({ state: "detached" });
    await rig.screenshot(page, "help");
    await page.getByRole("button", { name: "Hakkında ve sürüm bilgisi (Ayarlar → Hakkında)" }).click();
    await page.getByRole("tab", { name: "Hakkında", selected: true }).waitFor();
    await nav.getByRole("button", { name: "Anasayfa" }).click();

    await nav.getByRole("button", { name: "Bölümü kapat" }).click();
    expect(await nav.getByRole("button", { name: "Vizitler" }).count()).toBe(0);
    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await nav.getByRole("button", { name: "Bölümü aç" }).waitFor();
    expect(await nav.getByRole("button", { name: "Vizitler" }).count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("nuvak:panel-collapsed"))).toBe('{"section:workflows":true}');
  });

  it("opens settings on Hesap, switches every theme at once and shows the about panel", async () => {
    const page = await shell();
    await page.getByRole("navigation", { name: "Ana menü" }).getByRole("button", { name: "Ayarlar" }).click();
    await page.getByRole("tab", { name: "Hesap", selected: true }).waitFor();
    // The tab strip moves with the arrow keys, wrapping at its ends.
    await page.getByRole("tab", { name: "Hesap" }).focus();
    await page.keyboard.press("ArrowLeft");
    await page.getByRole("tab", { name: "Hakkında", selected: true }).waitFor();
    await page.getByText("Hekim için tasarlanmış yerel bir masaüstü uygulaması.").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("tab", { name: "Hesap", selected: true }).waitFor();
    await page.getByRole("tab", { name: "Tema" }).click();
    for (const [id, accent] of Object.entries(ACCENTS)) {
      const label = { light: "Açık", dark: "Koyu", "high-contrast": "Yüksek kontrast", reading: "Okuma" }[id]!;
      await page.getByRole("radio", { name: new RegExp("^" + label) }).click();
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(id);
      expect(
        await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--color-accent").trim()),
      ).toBe(accent);
      expect(await page.evaluate(() => localStorage.getItem("nuvak:theme"))).toBe(id);
      await rig.screenshot(page, "theme-" + id);
    }
    await page.getByRole("radio", { name: /^Açık/ }).click();

    await page.getByRole("tab", { name: "Hakkında" }).click();
    await page.getByText("Hekim için tasarlanmış yerel bir masaüstü uygulaması.").waitFor();
    await page.getByText("v0.8.3", { exact: true }).waitFor();
    await page.locator("code").filter({ hasText: "nuvak" }).waitFor();
    const report = page.getByRole("button", { name: "⚠ Sorun bildir" });
    const write = page.getByRole("button", { name: "✉ Bize yazın" });
    const logs = page.getByRole("button", { name: "Log dizinini aç" });
    expect(await report.getAttribute("title")).toBe("Hata raporu + log dosyaları");
    expect(await write.getAttribute("title")).toBe("Genel öneri / geri bildirim");
    // The two messages side by side, the log folder below them across both.
    const [a, b, c] = await Promise.all([report, write, logs].map((l) => l.boundingBox()));
    expect(a!.y).toBe(b!.y);
    expect(c!.y).toBeGreaterThan(a!.y + a!.height);
    expect(c!.x).toBe(a!.x);
    expect(c!.x + c!.width).toBeCloseTo(b!.x + b!.width, 0);
    await rig.screenshot(page, "about");
  });

  it("signs out from the account menu only on confirmation; Hesap Değiştir signs out at once", async () => {
    const page = await shell();
    const menu = page.getByRole("button", { name: "Hesap menüsü" });
    await menu.click();
    await page.getByRole("menu").getByText("hekim@nuvak.test").waitFor();
    await page
      .getByRole("menu")
      .getByText(/^Bakiye -?[\d.]+,\d\d ₺$/)
      .waitFor();
    await rig.screenshot(page, "account-menu");
    // A press outside closes it.
    await page.mouse.click(600, 400);
    expect(await page.getByRole("menu").count()).toBe(0);

    await menu.click();
    page.once("dialog", (d) => void d.dismiss());
    await page.getByRole("menuitem", { name: "Çıkış Yap" }).click();
    expect(await page.getByRole("menu").count()).toBe(0);
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();

    await menu.click();
    await page.getByRole("menuitem", { name: "Hesap Değiştir" }).click();
    await page.getByRole("button", { name: "Giriş Yap" }).waitFor();
    expect(await rig.invoke("cloud_get_last_user")).toBeNull();
  });
});
