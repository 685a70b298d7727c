// The page header's HBYS button: the connection at a glance, and the way into HbysAuthDialog.
import { useState } from "react";
import { HbysAuthDialog } from "./HbysAuthDialog";
import { CONNECTION_LOST_LABEL, useHbysSummary, type HbysSessionSummary } from "./authStore";

export interface HbysButtonLook {
  label: string;
  hint: string | null;
  tone: "ok" | "busy" | "lost" | "bad" | "idle";
}

export function hbys_button_look(s: HbysSessionSummary): HbysButtonLook {
  if (s.connected) return { label: "HBYS", hint: s.label, tone: "ok" };
  if (s.connecting) return { label: "Bağlanılıyor...", hint: null, tone: "busy" };
  if (s.lost) return { label: CONNECTION_LOST_LABEL, hint: s.error, tone: "lost" };
  if (s.error) return { label: "Giriş başarısız", hint: s.error, tone: "bad" };
  return { label: "Yetkilendir", hint: null, tone: "idle" };
}

const DOT: Record<HbysButtonLook["tone"], string> = {
  ok: "bg-success",
  busy: "bg-warning animate-pulse",
  lost: "bg-warning",
  bad: "bg-danger",
  idle: "bg-text-muted",
};

export function HbysButton({ sidecarReady }: { sidecarReady: boolean }) {
  const look = hbys_button_look(useHbysSummary());
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        title={look.hint ?? undefined}
        aria-haspopup="dialog"
        onClick={() => setOpen(true)}
        className="flex items-center gap-2 rounded-lg border border-border px-3 py-1 text-sm hover:bg-bg-secondary"
      >
        <span aria-hidden="true" className={`h-2 w-2 rounded-full ${DOT[look.tone]}`} />
        <span>{look.label}</span>
      </button>
      {open && <HbysAuthDialog sidecarReady={sidecarReady} onClose={() => setOpen(false)} />}
    </>
  );
}
