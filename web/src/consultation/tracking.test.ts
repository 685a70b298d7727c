// The consultation status texts of the status bar and the home page.
import { describe, expect, it } from "vitest";
import { consultation_status_label, consultation_tracking_status } from "./tracking";

describe("consultation status", () => {
  const base = { enabled: true, hbysConnected: true, lastFetchAt: "2026-03-01T10:00:00Z", lastError: null, pending: 0 };
  it.each([
    [{ enabled: false }, "Takip kapalı"],
    // On but not fetched yet: the module offers to stop it, so it never reads as "no tracking".
    [{ lastFetchAt: null }, "Sorgulanıyor…"],
    [{ lastFetchAt: null, hbysConnected: false }, "HBYS bekleniyor"],
    [{ lastFetchAt: null, lastError: "ağ" }, "Bağlanamadı"],
    [{ pending: 3 }, "3 bekleyen"],
    // Pending wins over stale.
    [{ pending: 2, hbysConnected: false }, "2 bekleyen"],
    [{ hbysConnected: false }, "Bağlantı yok"],
    [{}, "Bekleyen yok"],
  ])("%j", (change, label) => {
    expect(consultation_status_label(consultation_tracking_status({ ...base, ...change }))).toBe(label);
  });
});
