// Password strength, the registration form's checks and object, the unit search and the
// personal-data notice acknowledgement.
import { describe, expect, it } from "vitest";
import { ackKvkk, isKvkkNoticeDue } from "./kvkk";
import { mustChangeCheck, MUST_CHANGE_TEXT } from "./MustChangePasswordScreen";
import { evaluate_password, PASSWORD_ISSUES } from "./password";
import { matchUnits, registerCheck, registrationObject, REGISTER_TEXT, type RegisterForm } from "./register";

describe("evaluate_password", () => {
  it.each([
    ["", "a@x.com", [PASSWORD_ISSUES.tooShort(10)], 0, "çok zayıf"],
    ["Abcdef12!", "a@x.com", ["En az 10 karakter olmalı"], 1, "zayıf"],
    ["aaaaaaaaaaaa", "a@x.com", [PASSWORD_ISSUES.oneChar], 1, "zayıf"],
    ["ahmet.1234567", "ahmet@x.com", [PASSWORD_ISSUES.containsEmail], 1, "zayıf"],
    ["AHMET-uzun-parola", "Ahmet@x.com", [PASSWORD_ISSUES.containsEmail], 1, "zayıf"],
    // A local part shorter than three characters is not looked for.
    ["ab-uzun-parola-12", "ab@x.com", [], 4, "çok güçlü"],
    ["1234567890", "a@x.com", [PASSWORD_ISSUES.common], 1, "zayıf"],
    ["Password123", "a@x.com", [PASSWORD_ISSUES.common], 1, "zayıf"],
    ["12345678", "a@x.com", [PASSWORD_ISSUES.tooShort(10), PASSWORD_ISSUES.common], 1, "zayıf"],
    ["Çok-Güçlü-Parola-2024", "ahmet@x.com", [], 4, "çok güçlü"],
    ["ğüşiöçğüşiö", "a@x.com", [], 1, "zayıf"],
    ["ğüşiöçğüşiöç", "a@x.com", [], 2, "orta"],
    ["ĞÜŞİÖÇğüşiöç", "a@x.com", [], 3, "güçlü"],
    ["ãããããããããããb", "a@x.com", [], 3, "güçlü"],
  ])("%j", (pw, email, issues, score, label) => {
    const r = evaluate_password(pw, email);
    expect(r).toEqual({ issues, score, label, acceptable: issues.length === 0 });
  });
});

const FORM: RegisterForm = {
  firstName: " Deniz ",
  lastName: "Kaya",
  email: "Deniz@Nuvak.test",
  phoneNumber: " +90 555 123 45 67 ",
  password: "Güçlü-Parola-2024",
  password2: "Güçlü-Parola-2024",
  inviteCode: " abc-1 ",
  kvkk: true,
  workplace: null,
};

describe("register_check", () => {
  it.each([
    ["passwords differ, also weak", { password: "kısa", password2: "başka" }, REGISTER_TEXT.mismatch],
    [
      "weak password",
      { password: "aaaaaaaaa", password2: "aaaaaaaaa" },
      "En az 10 karakter olmalı. Tek karakterin tekrarı — çok zayıf",
    ],
    ["no consent", { kvkk: false, phoneNumber: "1" }, REGISTER_TEXT.consent],
    ["short phone", { phoneNumber: "555 12" }, REGISTER_TEXT.phone],
    ["phone with spaces and plus", {}, null],
  ])("%s", (_name, change, want) => {
    expect(registerCheck({ ...FORM, ...change })).toBe(want);
  });
});

describe("registration_object", () => {
  it("sends names and e-mail as typed, trims the phone, upper-cases the code", () => {
    expect(registrationObject(FORM)).toEqual({
      firstName: " Deniz ",
      lastName: "Kaya",
      email: "Deniz@Nuvak.test",
      phoneNumber: "+90 555 123 45 67",
      password: "Güçlü-Parola-2024",
      kvkkAccepted: true,
      inviteCode: "ABC-1",
    });
  });

  it.each([
    ["blank code", { inviteCode: "  " }, "inviteCode", undefined],
    ["no institution", { workplace: null }, "workplace", undefined],
    ["institution only", { workplace: { orgId: "org-a" } }, "workplace", { orgId: "org-a" }],
    [
      "institution and unit",
      { workplace: { orgId: "org-a", unitId: "u-1" } },
      "workplace",
      { orgId: "org-a", unitId: "u-1" },
    ],
  ])("%s", (_name, change, key, want) => {
    const o = registrationObject({ ...FORM, ...change }) as unknown as Record<string, unknown>;
    expect(key in o).toBe(want !== undefined);
    expect(o[key]).toEqual(want);
  });
});

describe("match_units", () => {
  const units = [
    { id: "1", orgId: "a", name: "İç Hastalıkları" },
    { id: "2", orgId: "a", name: "Kardiyoloji" },
    { id: "3", orgId: "b", name: "İç Hastalıkları B" },
    { id: "4", orgId: "a", name: "Işın" },
  ];
  it.each([
    ["iç", ["1"]],
    ["İÇ", ["1"]],
    ["  hastalık ", ["1"]],
    // Dotless ı is its own letter: it finds "Hastalıkları" and "Işın", not "Kardiyoloji".
    ["ı", ["1", "4"]],
    ["i", ["1", "2"]],
    ["yok", []],
    ["", ["1", "2", "4"]],
  ])("%j", (search, ids) => {
    expect(matchUnits(units, "a", search).map((u) => u.id)).toEqual(ids);
  });

  it("shows at most 60", () => {
    const many = Array.from({ length: 70 }, (_, i) => ({ id: String(i), orgId: "a", name: "Servis " + i }));
    expect(matchUnits(many, "a", "servis")).toHaveLength(60);
  });
});

describe("must_change_check", () => {
  it.each([
    ["weak new password", ["gecici-parola-1", "kısa", "başka"], "En az 10 karakter olmalı"],
    ["repeat differs", ["gecici-parola-1", "Yeni-Parola-2024", "Yeni-Parola-2025"], MUST_CHANGE_TEXT.mismatch],
    [
      "same as the temporary one",
      ["Yeni-Parola-2024", "Yeni-Parola-2024", "Yeni-Parola-2024"],
      MUST_CHANGE_TEXT.sameAsTemporary,
    ],
    ["fine", ["gecici-parola-1", "Yeni-Parola-2024", "Yeni-Parola-2024"], null],
  ])("%s", (_name, [current, next, repeat], want) => {
    expect(mustChangeCheck(current, next, repeat, "hekim@nuvak.test")).toBe(want);
  });
});

describe("personal-data notice acknowledgement", () => {
  it.each([
    [null, true],
    ["", true],
    ["x", true],
    ["1", true],
    ["2", false],
    ["3", false],
  ])("stored %j: due %j", (stored, due) => {
    if (stored !== null) localStorage.setItem("nuvak:kvkk-notice-ack:u1", stored);
    expect(isKvkkNoticeDue("u1")).toBe(due);
  });

  it("is stored per user as version 2", () => {
    ackKvkk("u1");
    expect(localStorage.getItem("nuvak:kvkk-notice-ack:u1")).toBe("2");
    expect(isKvkkNoticeDue("u1")).toBe(false);
    expect(isKvkkNoticeDue("u2")).toBe(true);
  });
});
