import { useId, useState } from "react";
import { FIELD_CLASS } from "../components/Field";
import { limit_on_blur, UNIT_FIELD, type SettingField } from "./model";
import { SETTINGS_TEXT as T } from "./texts";
import { UnitPicker } from "./UnitPicker";
import { Select } from "../components/Select";

export interface FieldEditorProps {
  name: string;
  field: SettingField;
  value: unknown;
  onChange: (value: unknown) => void;
}

/** The editor of one setting, by its type; the hint under every field but the unit field. */
export function FieldEditor({ name, field, value, onChange }: FieldEditorProps) {
  const id = useId();
  const label = (field.label || name) + (field.required ? " *" : "");
  if (field.type === UNIT_FIELD) {
    return (
      <fieldset className="flex flex-col gap-1">
        <legend className="mb-1 text-sm font-medium">{label}</legend>
        <UnitPicker label={label} value={value} onChange={onChange} hint={field.hint} filter={field.filter} />
      </fieldset>
    );
  }
  return (
    <div className="flex flex-col gap-1">
      {field.type === "multi-select" || field.type === "boolean" || field.type === "number" ? (
        <span id={id} className="text-sm font-medium">
          {label}
        </span>
      ) : (
        <label htmlFor={id} className="text-sm font-medium">
          {label}
        </label>
      )}
      <Editor id={id} field={field} value={value} onChange={onChange} />
      {field.hint && <p className="text-xs text-text-muted">{field.hint}</p>}
    </div>
  );
}

function Editor({
  id,
  field,
  value,
  onChange,
}: {
  id: string;
  field: SettingField;
  value: unknown;
  onChange: (v: unknown) => void;
}) {
  const options = field.options ?? [];
  switch (field.type) {
    case "select": {
      const at = options.findIndex((o) => o.value === value);
      return (
        <Select
          id={id}
          value={at < 0 ? "" : String(at)}
          onChange={(e) => onChange(e.target.value === "" ? null : options[Number(e.target.value)]?.value)}
        >
          {at < 0 && <option value="">-</option>}
          {options.map((o, i) => (
            <option key={i} value={String(i)}>
              {o.label}
            </option>
          ))}
        </Select>
      );
    }
    case "multi-select": {
      const chosen = Array.isArray(value) ? value : [];
      return (
        <div role="group" aria-labelledby={id} className="flex flex-wrap gap-1.5">
          {options.map((o, i) => {
            const on = chosen.includes(o.value);
            return (
              <button
                key={i}
                type="button"
                aria-pressed={on}
                onClick={() => onChange(on ? chosen.filter((v) => v !== o.value) : [...chosen, o.value])}
                className={`rounded-full border px-3 py-1 text-xs ${on ? "border-accent bg-accent-tint text-accent" : "border-border bg-bg text-text hover:bg-bg-secondary"}`}
              >
                {o.label}
              </button>
            );
          })}
        </div>
      );
    }
    case "boolean": {
      const on = value === true;
      return (
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-labelledby={id}
          onClick={() => onChange(!on)}
          className="flex w-fit items-center gap-2 text-sm"
        >
          <span
            className={`relative h-5 w-9 rounded-full transition-colors ${on ? "bg-accent" : "bg-border-strong"}`}
            aria-hidden="true"
          >
            <span
              className={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-bg shadow-btn transition-transform ${on ? "translate-x-4" : ""}`}
            />
          </span>
          {on ? T.yes : T.no}
        </button>
      );
    }
    case "number":
      return <LimitEditor labelId={id} value={value} onChange={onChange} />;
    default:
      return (
        <input
          id={id}
          type="text"
          className={FIELD_CLASS}
          placeholder={field.hint}
          value={value === undefined || value === null ? "" : String(value)}
          onChange={(e) => onChange(e.target.value)}
        />
      );
  }
}

/** "Sınır yok" (0) or "Sınır belirle" (a whole number of at least 1). */
function LimitEditor({
  labelId,
  value,
  onChange,
}: {
  labelId: string;
  value: unknown;
  onChange: (v: unknown) => void;
}) {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  const limited = n >= 1;
  // The typed text while editing; the stored value changes only with a whole number ≥ 1.
  const [text, setText] = useState<string | null>(null);
  const shown = text ?? String(limited ? n : 1);
  const name = useId();
  return (
    <div className="flex flex-col gap-2" role="radiogroup" aria-labelledby={labelId}>
      <div className="flex gap-4 text-sm">
        <label className="flex items-center gap-1.5">
          <input type="radio" name={name} checked={!limited} onChange={() => onChange(0)} />
          {T.noLimit}
        </label>
        <label className="flex items-center gap-1.5">
          <input type="radio" name={name} checked={limited} onChange={() => onChange(limited ? n : 1)} />
          {T.setLimit}
        </label>
      </div>
      {limited && (
        <div className="flex items-center gap-2">
          <button
            type="button"
            aria-label={T.decrease}
            disabled={n <= 1}
            onClick={() => onChange(Math.max(1, n - 1))}
            className="h-8 w-8 rounded-lg border border-border bg-bg-secondary disabled:opacity-50"
          >
            −
          </button>
          <input
            type="text"
            inputMode="numeric"
            aria-labelledby={labelId}
            className={`${FIELD_CLASS} w-24 text-center`}
            value={shown}
            onChange={(e) => {
              setText(e.target.value);
              const v = Number(e.target.value.trim());
              if (e.target.value.trim() !== "" && Number.isInteger(v) && v >= 1) onChange(v);
            }}
            onBlur={() => {
              if (text !== null) onChange(limit_on_blur(text));
              setText(null);
            }}
          />
          <button
            type="button"
            aria-label={T.increase}
            onClick={() => onChange(n + 1)}
            className="h-8 w-8 rounded-lg border border-border bg-bg-secondary"
          >
            +
          </button>
        </div>
      )}
    </div>
  );
}
