// Which top-level view the main window shows, and which kind of window this page is.
import type { GateState } from "../types";

export interface GateInputs {
  cloudInitializing: boolean;
  cloudUserId: string | null;
  cloudMustChangePassword: boolean;
  cloudEmailVerifyRequired: boolean;
}

/** First match wins. */
export function appGate(g: GateInputs): GateState {
  if (g.cloudInitializing) return "loading";
  if (!g.cloudUserId) return "cloud-login";
  if (g.cloudMustChangePassword) return "must-change-password";
  if (g.cloudEmailVerifyRequired) return "email-verify-required";
  return "shell";
}

interface GateUser {
  id: string;
  mustChangePassword?: unknown;
  emailVerifyRequired?: unknown;
  emailVerifiedAt?: unknown;
}

/** The gate's inputs from the cloud store: the flags count only when exactly true. */
export function gateInputs(isInitializing: boolean, user: GateUser | null): GateInputs {
  return {
    cloudInitializing: isInitializing,
    cloudUserId: user?.id ?? null,
    cloudMustChangePassword: user?.mustChangePassword === true,
    cloudEmailVerifyRequired: user?.emailVerifyRequired === true && !user.emailVerifiedAt,
  };
}

export type WindowKind =
  | { kind: "auth-panel"; accountId: string; targetUrl: string; flow: "capture" | "authorize" }
  | { kind: "capture-preview"; captureId: string }
  | { kind: "report"; runId: string }
  | { kind: "main" };

/** The address keys of the companion windows: a page whose address gives none of them a value is
 *  the main window. */
export const COMPANION_WINDOW_KEYS = ["authPanel", "capturePreview", "reportRun"] as const;

/** The first key present with a non-empty value decides. */
export function windowKind(search: string): WindowKind {
  const q = new URLSearchParams(search);
  const accountId = q.get("authPanel");
  if (accountId) {
    return {
      kind: "auth-panel",
      accountId,
      targetUrl: q.get("target") ?? "",
      flow: q.get("flow") === "capture" ? "capture" : "authorize",
    };
  }
  const captureId = q.get("capturePreview");
  if (captureId) return { kind: "capture-preview", captureId };
  const runId = q.get("reportRun");
  if (runId) return { kind: "report", runId };
  return { kind: "main" };
}
