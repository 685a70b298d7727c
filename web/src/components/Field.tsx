import { useEffect, useId, useRef, useState, type InputHTMLAttributes, type ReactNode, type Ref } from "react";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id"> {
  label: ReactNode;
  /** A line under the field. */
  hint?: ReactNode;
  /** Text after the label, in a lighter tone ("(opsiyonel)"). */
  labelNote?: string;
  ref?: Ref<HTMLInputElement>;
}

export const FIELD_CLASS =
  "w-full rounded-lg border border-border bg-bg px-3 py-2 text-sm text-text placeholder:text-text-subtle focus:border-accent focus:outline-none focus:ring-2 focus:ring-accent-soft disabled:bg-bg-secondary disabled:text-text-muted";

/** A labelled text field; the label names the input for assistive technology and tests. */
export function TextField({ label, hint, labelNote, className = "", ref, ...input }: TextFieldProps) {
  const id = useId();
  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <label htmlFor={id} className="text-sm font-medium text-text">
        {label}
        {labelNote && <span className="ml-1 font-normal text-text-muted">{labelNote}</span>}
      </label>
      <input id={id} ref={ref} className={FIELD_CLASS} {...input} />
      {hint && <p className="text-xs text-text-muted">{hint}</p>}
    </div>
  );
}

/** A switch with a label and a hint that follows its state. */
export function Switch({
  checked,
  onChange,
  label,
  hint,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  hint?: string;
}) {
  const id = useId();
  return (
    <div className="flex items-center gap-3">
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        onClick={() => onChange(!checked)}
        className={`relative h-5 w-9 shrink-0 rounded-full transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent ${checked ? "bg-accent" : "bg-border-strong"}`}
      >
        <span
          className={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-bg shadow-btn transition-transform ${checked ? "translate-x-4" : ""}`}
        />
      </button>
      <label htmlFor={id} className="flex flex-col text-sm">
        <span className="font-medium text-text">{label}</span>
        {hint && <span className="text-xs text-text-muted">{hint}</span>}
      </label>
    </div>
  );
}

// A form's error line, announced to screen readers; nothing while there is no error.
export function FormError({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="alert" className="rounded-lg bg-danger-tint px-3 py-2 text-sm text-danger">
      {text}
    </p>
  );
}

// A labelled text area. With `max` the text is cut to that many characters and a line under it
// shows the count, after an optional note.
export function TextAreaField(props: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  rows: number;
  placeholder?: string;
  max?: number;
  note?: ReactNode;
}) {
  const { label, value, onChange, rows, placeholder, max, note } = props;
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="font-medium text-text">
        {label}
      </label>
      <textarea
        id={id}
        rows={rows}
        maxLength={max}
        className={FIELD_CLASS}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(max === undefined ? e.target.value : e.target.value.slice(0, max))}
      />
      {max !== undefined && (
        <div className="flex justify-between gap-2 text-xs">
          <span className="text-warning">{note}</span>
          <span className="text-text-muted">
            {value.length}/{max}
          </span>
        </div>
      )}
    </div>
  );
}

/** A typed time as "HH:MM" (24 hours): "7", "07:05", "0705", "705" and "7.05" are all read; null
 *  when it is no time of day. */
export function parseTime(text: string): string | null {
  const t = text.trim();
  const m = /^(\d{1,2})(?:[:.]?(\d{2}))?$/.exec(t);
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2] ?? 0);
  if (hours > 23 || minutes > 59) return null;
  return `${String(hours).padStart(2, "0")}:${String(minutes).padStart(2, "0")}`;
}

/**
 * A time of day that always reads in 24 hours: a browser's own time field follows its locale
 * ("10:00 PM"), which a hospital's night shift must never have to translate. A whole time ("2230",
 * "22:30") is passed on as it is typed, a shorter one ("7") when the field is left; a field left
 * empty passes `empty`; an unreadable entry goes back to the time in force when the field is left.
 */
export function TimeField({
  value,
  onChange,
  empty,
  className = "",
  ...input
}: {
  value: string;
  onChange: (value: string) => void;
  /** What an emptied field stands for. */
  empty: string;
  className?: string;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type">) {
  const [text, setText] = useState(value);
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setText(value);
  }, [value]);
  return (
    <input
      {...input}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      placeholder="SS:DD"
      maxLength={5}
      size={5}
      className={className}
      value={text}
      onFocus={(e) => {
        editing.current = true;
        input.onFocus?.(e);
      }}
      onChange={(e) => {
        const typed = e.target.value;
        setText(typed);
        // Half a time ("2", "25:") is not passed on: "25:00" must not become 02:00 on the way.
        if (/^\s*(\d{4}|\d{1,2}[:.]\d{2})\s*$/.test(typed)) {
          const time = parseTime(typed);
          if (time !== null) onChange(time);
        }
      }}
      onBlur={(e) => {
        editing.current = false;
        const time = text.trim() === "" ? empty : parseTime(text);
        if (time !== null && time !== value) onChange(time);
        setText(time ?? value);
        input.onBlur?.(e);
      }}
    />
  );
}
