// The consultation status texts of the status bar and the home page.
import { describe, expect, it } from "vitest";
import { T } from "./texts";
import { consultation_status_label, consultation_tracking_status, NO_HBYS_LABEL } from "./tracking";

describe("consultation status", () => {
  const base = { enabled: true, hbysConnected: true, lastFetchAt: "2026-03-01T10:00:00Z", lastError: null, pending: 0 };
  it.each([
    [{ enabled: false }, "Takip kapalı"],
    [{ lastFetchAt: null }, "Sorgulanıyor…"],
    // Without the HBYS nothing is fetched: the module's words, whatever the last query brought.
    [{ lastFetchAt: null, hbysConnected: false }, "HBYS bağlı değil"],
    [{ pending: 2, hbysConnected: false }, "HBYS bağlı değil"],
    [{ hbysConnected: false, lastError: "HBYS oturumu sona erdi" }, "HBYS bağlı değil"],
    [{ enabled: false, hbysConnected: false }, "Takip kapalı"],
    [{ lastFetchAt: null, lastError: "ağ" }, "Bağlanamadı"],
    [{ pending: 3 }, "3 bekleyen"],
    [{}, "Bekleyen yok"],
  ])("%j", (change, label) => {
    expect(consultation_status_label(consultation_tracking_status({ ...base, ...change }))).toBe(label);
  });

  it("says what the module's light says, in short", () => {
    expect(T.lightDisconnected.startsWith(NO_HBYS_LABEL + " — ")).toBe(true);
  });
});
