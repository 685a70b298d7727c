// Department names as chips, with suggestions from the built-in unit list and custom names.
// Names are compared with toLowerCase() (locale-independent), as the native rule matching does.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { T } from "../texts";
import { UNIT_NAMES } from "./unitNames";

export const EMPTY_SUGGESTIONS = 50;
export const MAX_SUGGESTIONS = 100;

export function suggestions(text: string): string[] {
  const t = text.trim().toLowerCase();
  if (t === "") return UNIT_NAMES.slice(0, EMPTY_SUGGESTIONS);
  return UNIT_NAMES.filter((n) => n.toLowerCase().includes(t)).slice(0, MAX_SUGGESTIONS);
}

/** Whether the text would be a custom name: not empty and no built-in name in any case. */
export function isCustom(text: string): boolean {
  const t = text.trim().toLowerCase();
  return t !== "" && !UNIT_NAMES.some((n) => n.toLowerCase() === t);
}

/** The option Enter takes for a text: the first suggestion; none when only the add line is there,
 *  which a half-typed name would otherwise become (a rule that never rings). */
export function firstActive(text: string): number {
  return suggestions(text).length > 0 ? 0 : -1;
}

export function DepartmentPicker({ value, onChange }: { value: string[]; onChange: (names: string[]) => void }) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  // The highlighted option: an index into the suggestions, the add line after them; -1 none.
  const [active, setActive] = useState(() => firstActive(""));
  const box = useRef<HTMLDivElement>(null);
  const listId = useId();

  const shown = suggestions(text);
  const custom = isCustom(text);
  const chosen = new Set(value);
  const count = shown.length + (custom ? 1 : 0);
  const optionId = (i: number) => `${listId}-${i}`;

  const type = (next: string) => {
    setText(next);
    setActive(firstActive(next));
  };
  const close = () => {
    setOpen(false);
    type("");
  };
  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) {
        setOpen(false);
        setText("");
        setActive(firstActive(""));
      }
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  // The highlighted option stays in sight as the arrows move it through a long list.
  useEffect(() => {
    if (!open || active < 0) return;
    document.getElementById(`${listId}-${active}`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, listId]);

  const toggle = (name: string) => {
    onChange(chosen.has(name) ? value.filter((n) => n !== name) : [...value, name]);
    type("");
  };
  const addCustom = () => {
    const name = text.trim();
    if (!chosen.has(name)) onChange([...value, name]);
    type("");
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      // Enter takes the highlighted option; a custom name is added only by its own line.
      e.preventDefault();
      if (!open || active < 0 || active >= count) return;
      if (active < shown.length) toggle(shown[active]);
      else addCustom();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setOpen(true);
      if (count === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((a) => (a < 0 ? (step > 0 ? 0 : count - 1) : (a + step + count) % count));
    } else if (e.key === "Backspace" && text === "" && value.length > 0) {
      onChange(value.slice(0, -1));
    } else if (e.key === "Escape" && open) {
      // The list closes first; the dialog stays open.
      e.stopPropagation();
      close();
    }
  };

  return (
    <div ref={box} className="relative">
      <div className="flex flex-wrap items-center gap-1 rounded-lg border border-border bg-bg px-2 py-1 focus-within:border-accent">
        {value.map((name) => (
          <span key={name} className="flex items-center gap-1 rounded bg-accent-tint px-2 py-0.5 text-xs text-text">
            {name}
            <button
              type="button"
              aria-label={T.removeChip(name)}
              className="text-text-muted hover:text-danger"
              onClick={() => onChange(value.filter((n) => n !== name))}
            >
              ×
            </button>
          </span>
        ))}
        <input
          className="min-w-24 flex-1 bg-transparent py-1 text-sm text-text outline-none placeholder:text-text-subtle"
          value={text}
          placeholder={value.length === 0 ? T.searchUnit : undefined}
          aria-label={T.searchUnit}
          role="combobox"
          aria-expanded={open}
          aria-controls={listId}
          aria-activedescendant={open && active >= 0 && active < count ? optionId(active) : undefined}
          onFocus={() => setOpen(true)}
          onChange={(e) => {
            type(e.target.value);
            setOpen(true);
          }}
          onKeyDown={onKey}
        />
      </div>
      {open && (
        <ul
          id={listId}
          role="listbox"
          className="absolute z-10 mt-1 max-h-60 w-full overflow-y-auto rounded-lg border border-border bg-bg py-1 text-sm shadow-btn"
        >
          {shown.map((name, i) => (
            <li
              key={name}
              id={optionId(i)}
              role="option"
              aria-selected={chosen.has(name)}
              data-active={i === active || undefined}
              className="flex cursor-pointer items-center gap-2 px-3 py-1 hover:bg-bg-secondary data-active:bg-bg-tertiary"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => toggle(name)}
            >
              <span className="w-3 text-accent">{chosen.has(name) ? "✓" : ""}</span>
              {name}
            </li>
          ))}
          {custom && (
            <li
              id={optionId(shown.length)}
              role="option"
              aria-selected={false}
              data-active={active === shown.length || undefined}
              className="cursor-pointer px-3 py-1 text-accent hover:bg-bg-secondary data-active:bg-bg-tertiary"
              onMouseDown={(e) => e.preventDefault()}
              onClick={addCustom}
            >
              {T.addCustom(text.trim())}
            </li>
          )}
          {shown.length === 0 && !custom && <li className="px-3 py-1 text-text-muted">{T.noUnit}</li>}
        </ul>
      )}
    </div>
  );
}
