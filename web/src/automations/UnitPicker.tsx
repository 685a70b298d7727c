import { useMemo, useState } from "react";
import { Button } from "../components/Button";
import { FIELD_CLASS } from "../components/Field";
import { Modal } from "../components/Modal";
import { chipText, offeredUnits, parseUnitValue, searchUnits, unitName } from "./model";
import { UNIT_TEXT as T } from "./texts";
import { UNITS } from "./units";

export interface UnitPickerProps {
  label: string;
  value: unknown;
  onChange: (ids: number[]) => void;
  hint?: string;
  filter?: string;
}

/** Chosen units as removable chips and a button that opens the unit list. */
export function UnitPicker({ label, value, onChange, hint, filter }: UnitPickerProps) {
  const chosen = parseUnitValue(value);
  const [open, setOpen] = useState(false);
  return (
    <div className="flex flex-col gap-2">
      {chosen.length > 0 && (
        <ul className="flex flex-wrap gap-1.5" aria-label={label}>
          {chosen.map((id) => (
            <li
              key={id}
              title={unitName(id)}
              className="flex items-center gap-1 rounded-full bg-accent-tint px-2.5 py-0.5 text-xs text-accent"
            >
              {chipText(unitName(id))}
              <button
                type="button"
                aria-label={`${T.remove}: ${unitName(id)}`}
                className="rounded-full px-1 hover:bg-accent-soft"
                onClick={() => onChange(chosen.filter((x) => x !== id))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        onClick={() => setOpen(true)}
        className={`${FIELD_CLASS} text-left ${chosen.length === 0 ? "text-text-muted" : ""}`}
      >
        {chosen.length > 0 ? `${chosen.length}${T.chosenButton}` : T.chooseButton}
      </button>
      {chosen.length === 0 && hint && <p className="text-xs text-text-muted">{hint}</p>}
      {open && <UnitDialog chosen={chosen} filter={filter} onChange={onChange} onClose={() => setOpen(false)} />}
    </div>
  );
}

function UnitDialog({
  chosen,
  filter,
  onChange,
  onClose,
}: {
  chosen: number[];
  filter?: string;
  onChange: (ids: number[]) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  // The offer is fixed when the dialog opens, so a unit unticked here does not vanish from it.
  const [offer] = useState(() => offeredUnits(UNITS, filter, chosen));
  const shown = useMemo(() => searchUnits(offer, query), [offer, query]);
  const toggle = (id: number) => onChange(chosen.includes(id) ? chosen.filter((x) => x !== id) : [...chosen, id]);
  return (
    <Modal onClose={onClose} ariaLabel={T.title} size="lg">
      <div className="flex flex-col gap-3 text-sm">
        <h2 className="text-lg font-semibold">{T.title}</h2>
        <input
          type="search"
          className={FIELD_CLASS}
          placeholder={T.search}
          aria-label={T.search}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <p className="text-xs text-text-muted">
          {chosen.length}
          {T.chosen}
        </p>
        <ul className="max-h-80 overflow-y-auto rounded-lg border border-border" aria-label={T.title}>
          {shown.length === 0 && <li className="px-3 py-4 text-center text-text-muted">{T.noMatch}</li>}
          {shown.map((u) => {
            const on = chosen.includes(u.id);
            return (
              <li key={u.id}>
                <label
                  className={`flex cursor-pointer items-center gap-2 border-b border-border px-3 py-1.5 last:border-b-0 hover:bg-bg-secondary ${on ? "bg-accent-tint" : ""}`}
                >
                  <input type="checkbox" checked={on} onChange={() => toggle(u.id)} />
                  <span className="flex-1">{u.adi}</span>
                  <span className="font-mono text-xs text-text-muted">{u.id}</span>
                </label>
              </li>
            );
          })}
        </ul>
        <div className="flex items-center justify-between">
          <span className="text-text-muted">{chosen.length > 0 ? `${chosen.length}${T.chosen}` : T.noneChosen}</span>
          <Button onClick={onClose}>{T.done}</Button>
        </div>
      </div>
    </Modal>
  );
}
