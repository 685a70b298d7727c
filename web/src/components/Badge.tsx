import type { HTMLAttributes } from "react";

export type BadgeTone = "neutral" | "outline" | "accent" | "success" | "warning" | "danger" | "alert";

const TONE: Record<BadgeTone, string> = {
  neutral: "bg-bg-tertiary text-text-muted",
  outline: "border border-border bg-bg text-text",
  accent: "bg-accent-tint text-accent",
  success: "bg-success-tint text-success",
  warning: "bg-warning-tint text-warning",
  danger: "bg-danger-tint text-danger",
  alert: "bg-danger text-on-accent",
};

/** A short mark beside a name: a state, a version, a count. */
export function Badge({
  tone = "neutral",
  className = "",
  ...rest
}: { tone?: BadgeTone } & HTMLAttributes<HTMLSpanElement>) {
  return <span className={`rounded-full px-2 py-0.5 text-xs ${TONE[tone]} ${className}`} {...rest} />;
}
