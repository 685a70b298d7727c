// The title of each page.
import { describe, expect, it } from "vitest";
import { page_title } from "./navigation";

describe("page_title", () => {
  it.each([
    ["home", "Anasayfa"],
    ["library", "Kütüphane"],
    ["help", "Yardım"],
    ["settings", "Ayarlar"],
    ["section:workflows", "İş Akışları"],
    ["section:services", "Hizmetler"],
    ["item:hematoloji-vizit", "Araç detayı"],
    ["automations", "Vizitler"],
    ["consultation-alarm", "Konsültasyon Bildirimi"],
    ["marketplace", "Özel İş Akışları"],
    ["constructor", "Nuvak"],
    ["bilinmeyen", "Nuvak"],
  ])("%s", (page, title) => {
    expect(page_title(page)).toBe(title);
  });
});
