export type ProgressTone = "accent" | "success" | "danger" | "warning" | "muted";

const TONE: Record<ProgressTone, string> = {
  accent: "bg-accent",
  success: "bg-success",
  danger: "bg-danger",
  warning: "bg-warning",
  muted: "bg-border-strong",
};

/**
 * A long wait's progress: a bar filled to `percent` (0–100), or a pulsing bar without a value
 * while the size is not known (`percent` null).
 */
export function ProgressBar({
  percent,
  tone = "accent",
  label,
  className = "",
}: {
  percent: number | null;
  tone?: ProgressTone;
  label?: string;
  className?: string;
}) {
  const known = percent !== null;
  const value = known ? { "aria-valuenow": percent, "aria-valuemin": 0, "aria-valuemax": 100 } : {};
  return (
    <div
      role="progressbar"
      aria-label={label}
      {...value}
      className={`h-2 overflow-hidden rounded-full bg-bg-tertiary ${className}`}
    >
      {known ? (
        <div
          className={`h-full rounded-full transition-[width] ${TONE[tone]}`}
          style={{ width: `${Math.max(0, Math.min(100, percent))}%` }}
        />
      ) : (
        <div className={`h-full w-1/3 animate-pulse rounded-full ${TONE[tone]}`} />
      )}
    </div>
  );
}
