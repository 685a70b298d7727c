import { useId, type ReactNode, type Ref, type SelectHTMLAttributes } from "react";
import { FIELD_CLASS } from "./Field";

export interface SelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** "field": a form's full-width field; "inline": sized to its text inside a line of controls;
   *  "compact": small, inside a report's dense header. */
  look?: "field" | "inline" | "compact";
  ref?: Ref<HTMLSelectElement>;
}

const LOOK = {
  field: FIELD_CLASS,
  inline: FIELD_CLASS.replace("w-full ", "").replace("py-2", "py-1") + " w-auto",
  compact: "rounded border border-border bg-bg px-1 py-0.5 text-sm text-text",
} as const;

/** The interface's one drop-down: the native control (keyboard and screen readers as the system
 *  has them), in the field look. `className` only places it (width, margins). */
export function Select({ look = "field", className = "", ...rest }: SelectProps) {
  return <select className={`${LOOK[look]} ${className}`} {...rest} />;
}

/** A drop-down with its label above it, as the text fields have. */
export function SelectField({ label, className = "", ...select }: Omit<SelectProps, "id"> & { label: ReactNode }) {
  const id = useId();
  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <label htmlFor={id} className="font-medium text-text">
        {label}
      </label>
      <Select id={id} {...select} />
    </div>
  );
}
