import { evaluate_password } from "./password";

const TONE = ["bg-danger", "bg-danger", "bg-warning", "bg-success", "bg-success"];
const TEXT_TONE = ["text-danger", "text-danger", "text-warning", "text-success", "text-success"];

/** Four bars, the label and the first issue; nothing for an empty password. */
export function PasswordStrengthMeter({ password, email }: { password: string; email: string }) {
  if (!password) return null;
  const { score, label, issues } = evaluate_password(password, email);
  return (
    <div data-testid="strength" data-score={score} className="flex flex-col gap-1">
      <div className="flex gap-1" aria-hidden="true">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={`h-1.5 flex-1 rounded-full ${i < score ? TONE[score] : "bg-bg-tertiary"}`} />
        ))}
      </div>
      <p className="text-xs">
        <span className={`font-medium ${TEXT_TONE[score]}`}>{label}</span>
        {issues[0] && <span className="text-text-muted"> · {issues[0]}</span>}
      </p>
    </div>
  );
}
