import type { ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "secondary" | "danger" | "link";

const VARIANT: Record<ButtonVariant, string> = {
  primary: "bg-accent text-on-accent hover:bg-accent-hover px-4 py-2 shadow-btn",
  secondary: "bg-bg-secondary text-text border border-border hover:bg-bg-tertiary px-4 py-2 shadow-btn",
  danger: "bg-danger text-on-accent hover:bg-danger-hover px-4 py-2 shadow-btn",
  link: "text-accent hover:underline px-0 py-0",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
}

/** The interface's one button: a real <button>, type "button" unless told otherwise. */
export function Button({ variant = "primary", className = "", type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={`rounded-lg text-sm font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent disabled:cursor-not-allowed disabled:opacity-50 ${VARIANT[variant]} ${className}`}
      {...rest}
    />
  );
}

// The closing row of a dialog's form: its error line, then cancel and submit. While `busy` the
// submit button is off and shows `busyText`; `lockCancel` keeps cancel off too.
export function FormActions(props: {
  error: string | null;
  busy: boolean;
  lockCancel?: boolean;
  cancelText: string;
  submitText: string;
  busyText: string;
  onCancel: () => void;
}) {
  const { error, busy, lockCancel = false, cancelText, submitText, busyText, onCancel } = props;
  return (
    <>
      {error && <p className="text-danger">{error}</p>}
      <div className="flex justify-end gap-2">
        <Button variant="secondary" disabled={lockCancel && busy} onClick={onCancel}>
          {cancelText}
        </Button>
        <Button type="submit" disabled={busy}>
          {busy ? busyText : submitText}
        </Button>
      </div>
    </>
  );
}
