// The help page: the seven topics as an accordion with at most one open, and the about link.
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { takeRequestedSettingsTab } from "../lib/settingsRequestStore";
import { HelpPage } from "./HelpPage";

const TOPICS = [
  ["Uygulamaya dair", "Nuvak ne işe yarar, geliştirme aşaması"],
  ["Hesap ve hesap güvenliği", "Nuvak hesabı, davet kodu, parola koruması"],
  ["HBYS yetkilendirmesi", "Hastane sistemine bağlanma — tamamen manuel"],
  ["Hasta verileri ve güvenlik", "Yerel şifreleme, dışa aktarma sorumluluğu, KVKK"],
  ["Otomasyonlar", "Vizit raporları, ücretlendirme, ayarlar"],
  ["Masaüstü uygulamasında otomasyon", "Ekrana dokunan iş akışları ve acil durdurma"],
  ["Raporlar", "Notlar, görselleştirme, dışa aktarma"],
];

describe("HelpPage", () => {
  it("lists the topics in order and keeps at most one open", async () => {
    render(<HelpPage onNavigate={() => {}} />);
    const buttons = screen.getAllByRole("button", { expanded: false });
    expect(buttons.map((b) => b.textContent)).toEqual(TOPICS.map(([t, s]) => "▶" + t + s));

    await userEvent.click(screen.getByRole("button", { name: /Otomasyonlar/ }));
    expect(screen.getByText("Hematoloji vizit raporu — Hematoloji servisleri için klinik özet.")).toBeTruthy();
    expect(screen.getByText("Yoğun Bakım vizit raporu — Yoğun bakım üniteleri için klinik özet.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: /Raporlar/ }));
    expect(screen.getAllByRole("button", { expanded: true }).map((b) => b.textContent)).toEqual([
      "▼RaporlarNotlar, görselleştirme, dışa aktarma",
    ]);
    await userEvent.click(screen.getByRole("button", { name: /Raporlar/ }));
    expect(screen.queryAllByRole("button", { expanded: true })).toEqual([]);
  });

  it("leads to the about tab of the settings", async () => {
    const onNavigate = vi.fn();
    render(<HelpPage onNavigate={onNavigate} />);
    await userEvent.click(screen.getByRole("button", { name: "Hakkında ve sürüm bilgisi (Ayarlar → Hakkında)" }));
    expect(onNavigate).toHaveBeenCalledWith("settings");
    expect(takeRequestedSettingsTab()).toBe("about");
  });
});

describe("contact card", () => {
  it("names the contact with its text and opens the message dialog", async () => {
    render(<HelpPage onNavigate={() => {}} />);
    const card = screen.getByRole("region", { name: "İletişim" });
    expect(card.textContent).toBe(
      "İletişimSorunuz, öneriniz veya hata bildiriminiz için doğrudan geliştiriciye yazın. Mesajınız Nuvak yönetim paneline düşer.Mesaj gönder",
    );
    await userEvent.click(screen.getByRole("button", { name: "Mesaj gönder" }));
    expect(screen.getByRole("dialog", { name: "Bize yazın" })).toBeTruthy();
  });
});
