// The page header's HBYS button: the connection at a glance, and the way into HbysAuthDialog.
import { useState } from "react";
import { HbysAuthDialog } from "./HbysAuthDialog";
import { CONNECTION_LOST_LABEL, useHbysSummary, type HbysSessionSummary } from "./authStore";

export interface HbysButtonLook {
  label: string;
  hint: string | null;
  tone: "ok" | "busy" | "lost" | "bad" | "idle";
}

export function hbysButtonLook(s: HbysSessionSummary): HbysButtonLook {
  if (s.connected) return { label: "HBYS", hint: s.label, tone: "ok" };
  if (s.connecting) return { label: "Bağlanılıyor...", hint: null, tone: "busy" };
  if (s.lost) return { label: CONNECTION_LOST_LABEL, hint: s.error, tone: "lost" };
  if (s.error) return { label: "Giriş başarısız", hint: s.error, tone: "bad" };
  return { label: "Yetkilendir", hint: null, tone: "idle" };
}

// Border, background and text of the button, then its dot, by state.
const FRAME: Record<HbysButtonLook["tone"], string> = {
  ok: "border-border bg-bg-secondary text-text hover:bg-bg-tertiary",
  busy: "border-warning bg-warning-tint text-warning",
  lost: "border-warning bg-warning-tint text-warning",
  bad: "border-danger bg-danger-tint text-danger",
  idle: "border-accent bg-accent-tint text-accent",
};

const DOT: Record<HbysButtonLook["tone"], string> = {
  ok: "bg-success",
  busy: "bg-warning animate-pulse",
  lost: "bg-warning",
  bad: "bg-danger",
  idle: "bg-accent",
};

function PersonIcon() {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" className="h-3.5 w-3.5 shrink-0" fill="currentColor">
      <circle cx="8" cy="5" r="3" />
      <path d="M2.5 14.5c0-3 2.5-5 5.5-5s5.5 2 5.5 5z" />
    </svg>
  );
}

export function HbysButton({ sidecarReady }: { sidecarReady: boolean }) {
  const look = hbysButtonLook(useHbysSummary());
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        title={look.hint ?? undefined}
        aria-haspopup="dialog"
        onClick={() => setOpen(true)}
        data-tone={look.tone}
        className={`flex items-center gap-2 rounded-lg border px-3 py-1 text-sm font-medium ${FRAME[look.tone]}`}
      >
        <PersonIcon />
        <span aria-hidden="true" className={`h-2 w-2 rounded-full ${DOT[look.tone]}`} />
        <span>{look.label}</span>
      </button>
      {open && <HbysAuthDialog sidecarReady={sidecarReady} onClose={() => setOpen(false)} />}
    </>
  );
}
