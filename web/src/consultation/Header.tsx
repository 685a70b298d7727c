// The module header: connection light, alarm badges, night duty, re-login chip, the last query
// error with "Sorun bildir", the tracking button and the title.
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { trackingButton, type Light } from "./status";
import { reloginInfo, type ReloginStatus } from "./reloginStore";
import { MODULE_TITLE, T } from "./texts";

const LIGHT_DOT: Record<Light["tone"], string> = {
  muted: "bg-text-subtle",
  warning: "bg-warning",
  success: "bg-success",
};

const CHIP_TONE = {
  warning: "border-warning text-warning bg-warning-tint",
  success: "border-success text-success bg-success-tint",
  danger: "border-danger text-danger bg-danger-tint",
} as const;

export function ReloginChip({ status }: { status: ReloginStatus }) {
  const info = reloginInfo(status);
  return (
    <span
      data-relogin={status}
      className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium ${CHIP_TONE[info.tone]}`}
    >
      <span aria-hidden="true">{info.icon}</span>
      {info.text}
    </span>
  );
}

export interface HeaderProps {
  light: Light;
  /** The alarm badges, drawn after the connection light. */
  alarmBadges: ReactNode;
  nightDuty: { label: string; tip: string; on: boolean };
  onNightDuty: () => void;
  relogin: ReloginStatus | null;
  error: string | null;
  onReport: () => void;
  tracking: boolean;
  /** The HBYS session answers queries: without it tracking has nothing to stop. */
  connected: boolean;
  onTracking: () => void;
}

export function Header({
  light,
  alarmBadges,
  nightDuty,
  onNightDuty,
  relogin,
  error,
  onReport,
  tracking,
  connected,
  onTracking,
}: HeaderProps) {
  const track = trackingButton(tracking, connected);
  return (
    <header className="flex flex-wrap items-center gap-3 rounded-xl border border-border bg-bg px-4 py-3">
      <span className="flex items-center gap-2 text-sm text-text" data-light={light.tone}>
        <span
          aria-hidden="true"
          className={`h-2.5 w-2.5 shrink-0 rounded-full ${LIGHT_DOT[light.tone]} ${light.pulse ? "animate-pulse" : ""}`}
        />
        <span>{light.text}</span>
      </span>
      {alarmBadges}
      <Button
        variant="secondary"
        className={`!px-3 !py-1 ${nightDuty.on ? "!border-accent text-accent" : ""}`}
        title={nightDuty.tip}
        onClick={onNightDuty}
      >
        {nightDuty.label}
      </Button>
      {relogin !== null && <ReloginChip status={relogin} />}
      {error !== null && (
        <span className="flex min-w-0 items-center gap-2 text-xs">
          <span className="max-w-[28rem] truncate text-danger" title={error}>
            {error}
          </span>
          <Button variant="link" className="text-xs" onClick={onReport}>
            {T.reportButton}
          </Button>
        </span>
      )}
      <span className="ml-auto flex items-center gap-3">
        {track !== null && (
          <Button
            variant={tracking ? "secondary" : "primary"}
            className="!px-3 !py-1"
            title={track.tip}
            onClick={onTracking}
          >
            {track.label}
          </Button>
        )}
        <h2 className="text-base font-semibold text-text">{MODULE_TITLE}</h2>
      </span>
    </header>
  );
}
