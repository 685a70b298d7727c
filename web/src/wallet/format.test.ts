// The wallet's formats, labels and form checks. Dates are read in Istanbul time.
import { describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  process.env.TZ = "Europe/Istanbul";
});

import {
  cardAmount,
  cardDate,
  cardKindLabel,
  chainAlertEntry,
  formatBalance,
  formatLiraPlain,
  fullDateTime,
  refundCheck,
  statusLabel,
  topupCheck,
  visibleNote,
  windowAmount,
  windowKindLabel,
} from "./format";

describe("amounts", () => {
  it.each([
    [12345, "123,45 ₺"],
    [0, "0,00 ₺"],
    [123456789, "1.234.567,89 ₺"],
    [-500, "-5,00 ₺"],
    [null, "—"],
    [undefined, "—"],
  ])("balance %s reads %s", (minor, text) => expect(formatBalance(minor)).toBe(text));

  it.each([
    [5000, "50 ₺"],
    [5050, "50,5 ₺"],
    [123450, "1.234,5 ₺"],
  ])("'Yolda' of %s reads %s", (minor, text) => expect(formatLiraPlain(minor)).toBe(text));

  it.each([
    [100, "+100 ₺"],
    [0, "+0 ₺"],
    [12.5, "+12.5 ₺"],
    [-26.55, "-26.55 ₺"],
  ])("card amount %s reads %s", (amount, text) => expect(cardAmount(amount)).toBe(text));

  it.each([
    [10000, "100,00 ₺"],
    [-2655, "-26,55 ₺"],
    [0, "0,00 ₺"],
    [123456, "1.234,56 ₺"],
  ])("window amount %s reads %s", (minor, text) => expect(windowAmount(minor)).toBe(text));
});

describe("dates", () => {
  it.each([
    ["2026-12-14T20:05:00.000Z", "14 Ara 23:05"],
    ["2026-03-01T06:30:00Z", "1 Mar 09:30"],
    ["dün akşam", "dün akşam"],
    ["", ""],
  ])("card date of %j reads %j", (text, want) => expect(cardDate(text)).toBe(want));

  it("the full local date-time, or the raw text", () => {
    expect(fullDateTime("2026-12-14T20:05:09.000Z")).toBe("14.12.2026 23:05:09");
    expect(fullDateTime("yok")).toBe("yok");
  });
});

describe("note rule", () => {
  it.each([
    ["hbys.consultation-fetch", null],
    ["A-b.C × 12", null],
    ["  run.visit ×3  ", null],
    ["a.b.c", "a.b.c"],
    ["Ödeme", "Ödeme"],
    ["x.", "x."],
    ["Havale ile bakiye yükleme", "Havale ile bakiye yükleme"],
    ["a-.b", "a-.b"],
    ["", null],
    [null, null],
    [undefined, null],
  ])("note %j shows %j", (note, want) => expect(visibleNote(note)).toBe(want));
});

describe("labels", () => {
  it.each([
    ["topup", "Kredi yükleme", "Bakiye yükleme"],
    ["adjust", "Düzeltme", "Düzeltme"],
    ["refund", "İade", "İade"],
    ["reversal", "reversal", "İptal"],
    ["usage", "usage", ""],
    ["constructor", "constructor", ""],
  ])("kind %s: card %j, window %j", (kind, card, window) => {
    expect(cardKindLabel(kind)).toBe(card);
    expect(windowKindLabel(kind)).toBe(window);
  });

  it.each([
    ["pending", "Bekliyor"],
    ["confirmed", "Onaylı"],
    ["rejected", "Reddedildi"],
    ["reversed", "İptal edildi"],
  ])("status %s reads %s", (status, text) => expect(statusLabel(status)).toBe(text));
});

describe("chain alert id", () => {
  it.each([
    ["led_0123456789", "(kayıt: led_0123…)"],
    ["abc", "(kayıt: abc…)"],
    ["12345678", "(kayıt: 12345678…)"],
  ])("%s shows as %s", (id, text) => expect(chainAlertEntry(id)).toBe(text));
});

describe("top-up and refund checks", () => {
  it.each([
    ["49", { ok: false, error: "Minimum 50 ₺" }],
    ["100.5", { ok: false, error: "Minimum 50 ₺" }],
    ["", { ok: false, error: "Minimum 50 ₺" }],
    ["abc", { ok: false, error: "Minimum 50 ₺" }],
    ["25001", { ok: false, error: "Tek havalede maksimum 25.000 ₺" }],
    ["50", { ok: true, body: { amountMinor: 5000 } }],
    ["100", { ok: true, body: { amountMinor: 10000 } }],
    ["25000", { ok: true, body: { amountMinor: 2500000 } }],
  ])("top-up %j gives %j", (value, want) => expect(topupCheck(value)).toEqual(want));

  const iban = "TR12 3456 7890 - Dr. Ad";
  it.each([
    [{ amount: "0.5", iban, reason: "x" }, 10000, "Tutar en az 1 ₺ olmalı"],
    [{ amount: "", iban, reason: "x" }, 10000, "Tutar en az 1 ₺ olmalı"],
    [{ amount: "abc", iban, reason: "x" }, 10000, "Tutar en az 1 ₺ olmalı"],
    [{ amount: "100.01", iban, reason: "x" }, 10000, "Tutar bakiyeden büyük olamaz"],
    [{ amount: "5", iban: "  123456789  ", reason: "x" }, 10000, "Geçerli IBAN ve alıcı adı yazın"],
    [{ amount: "5", iban, reason: "   " }, 10000, "Gerekçe yazın"],
  ])("refund %j with balance %s is refused: %s", (form, balance, error) =>
    expect(refundCheck(form, balance)).toEqual({ ok: false, error }),
  );

  it("a refund of 1,15 sends 115, with the IBAN text and the reason as typed", () => {
    expect(refundCheck({ amount: "1.15", iban: "  " + iban + " ", reason: " Kullanmıyorum\n" }, 200)).toEqual({
      ok: true,
      body: { amountMinor: 115, ibanInfo: "  " + iban + " ", reason: " Kullanmıyorum\n" },
    });
    expect(refundCheck({ amount: "100", iban, reason: "x" }, 10000)).toMatchObject({ body: { amountMinor: 10000 } });
  });
});
