// The window kinds and the start gate.
import { describe, expect, it } from "vitest";
import { appGate, gateInputs, windowKind } from "./gate";

describe("window_kind", () => {
  it.each([
    ["?authPanel=a&reportRun=r", { kind: "auth-panel", accountId: "a", targetUrl: "", flow: "authorize" }],
    ["?authPanel=&reportRun=r", { kind: "report", runId: "r" }],
    [
      "?authPanel=a&target=https%3A%2F%2Fh&flow=capture",
      { kind: "auth-panel", accountId: "a", targetUrl: "https://h", flow: "capture" },
    ],
    ["?authPanel=a&flow=Capture", { kind: "auth-panel", accountId: "a", targetUrl: "", flow: "authorize" }],
    ["?capturePreview=c1&reportRun=r", { kind: "capture-preview", captureId: "c1" }],
    ["?capturePreview=&reportRun=", { kind: "main" }],
    ["?token=ev_1", { kind: "main" }],
    ["", { kind: "main" }],
  ])("%j", (search, want) => {
    expect(windowKind(search)).toEqual(want);
  });
});

describe("app_gate", () => {
  const base = {
    cloudInitializing: false,
    cloudUserId: "u1",
    cloudMustChangePassword: false,
    cloudEmailVerifyRequired: false,
  };
  it.each([
    [{ cloudInitializing: true, cloudUserId: null }, "loading"],
    [{ cloudInitializing: true, cloudMustChangePassword: true }, "loading"],
    [{ cloudUserId: null, cloudMustChangePassword: true }, "cloud-login"],
    [{ cloudMustChangePassword: true, cloudEmailVerifyRequired: true }, "must-change-password"],
    [{ cloudEmailVerifyRequired: true }, "email-verify-required"],
    [{}, "shell"],
  ])("%j", (change, want) => {
    expect(appGate({ ...base, ...change })).toBe(want);
  });
});

describe("gate_inputs", () => {
  it.each([
    [{ id: "u1", mustChangePassword: "true" }, "shell"],
    [{ id: "u1", mustChangePassword: true }, "must-change-password"],
    [{ id: "u1", emailVerifyRequired: true }, "email-verify-required"],
    [{ id: "u1", emailVerifyRequired: true, emailVerifiedAt: null }, "email-verify-required"],
    [{ id: "u1", emailVerifyRequired: true, emailVerifiedAt: "2026-01-01T00:00:00Z" }, "shell"],
    [{ id: "u1", emailVerifyRequired: 1 }, "shell"],
    [null, "cloud-login"],
  ])("%j", (user, want) => {
    expect(appGate(gateInputs(false, user))).toBe(want);
  });
});
