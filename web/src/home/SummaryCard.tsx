// One card of the home page's summary strip: a label, a value in its tone, an optional hint.

import { TONE_TEXT, type Tone } from "../theme/tones";

export type { Tone };

/** One card of the summary strip; with an action it is a button. */
export function SummaryCard({
  label,
  value,
  tone,
  hint,
  onClick,
}: {
  label: string;
  value: string;
  tone: Tone;
  hint?: string;
  onClick?: () => void;
}) {
  const body = (
    <>
      <span className="text-xs text-text-muted">{label}</span>
      <span className={`text-lg font-semibold ${TONE_TEXT[tone]}`}>{value}</span>
      {hint && <span className="text-xs text-accent">{hint}</span>}
    </>
  );
  const frame =
    "flex min-w-0 flex-1 flex-col gap-0.5 rounded-xl border border-border bg-bg px-4 py-3 text-left shadow-card";
  return onClick ? (
    <button type="button" onClick={onClick} className={`${frame} hover:bg-bg-secondary`}>
      {body}
    </button>
  ) : (
    <div className={frame}>{body}</div>
  );
}
