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
