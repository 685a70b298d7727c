import { useRef, type KeyboardEvent, type ReactNode } from "react";

export interface TabItem<Id extends string | null> {
  id: Id;
  label: ReactNode;
  /** Shown after the label inside the tab (a count, a dot). */
  extra?: ReactNode;
}

export interface TabsProps<Id extends string | null> {
  tabs: readonly TabItem<Id>[];
  selected: Id;
  onSelect: (id: Id) => void;
  "aria-label"?: string;
  /** "line": a page's sections under an underline; "pill": filters over a list. */
  look?: "line" | "pill";
  /** The id of the panel the tabs control, and the prefix of each tab's own id. */
  panelId?: string;
  /** Off where the page gives the arrow keys another meaning (the report viewer pages patients
   *  with them): then every tab is in the Tab order instead. */
  arrowKeys?: boolean;
  className?: string;
}

const LOOK = {
  line: {
    list: "flex gap-1 border-b border-border",
    tab: "-mb-px border-b-2 px-4 py-2 text-sm",
    on: "border-accent font-semibold text-accent",
    off: "border-transparent text-text-muted hover:text-text",
  },
  pill: {
    list: "flex flex-wrap gap-1",
    tab: "rounded-full px-3 py-0.5 text-sm",
    on: "bg-accent text-on-accent",
    off: "bg-bg-secondary",
  },
} as const;

/** The id of a tab whose tabs control `panelId`, for the panel's aria-labelledby. */
export function tabId(panelId: string, id: string | null): string {
  return `${panelId}-tab-${id ?? "all"}`;
}

/**
 * A tab strip: one tab in the Tab order (the selected one); the left and right arrow keys move
 * to the previous or next tab and select it, wrapping at the ends. The arrow keys stay with the
 * strip, so nothing else on the page moves as well.
 */
export function Tabs<Id extends string | null>({
  tabs,
  selected,
  onSelect,
  look = "line",
  panelId,
  arrowKeys = true,
  className = "",
  ...aria
}: TabsProps<Id>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const style = LOOK[look];
  const at = tabs.findIndex((t) => t.id === selected);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!arrowKeys || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    if (tabs.length === 0) return;
    e.preventDefault();
    e.stopPropagation();
    const from = at < 0 ? 0 : at;
    const to = (from + (e.key === "ArrowRight" ? 1 : tabs.length - 1)) % tabs.length;
    onSelect(tabs[to]!.id);
    buttons.current[to]?.focus();
  };

  return (
    <div role="tablist" aria-label={aria["aria-label"]} className={`${style.list} ${className}`} onKeyDown={onKeyDown}>
      {tabs.map((t, i) => {
        const on = t.id === selected;
        return (
          <button
            key={t.id ?? "all"}
            ref={(el) => {
              buttons.current[i] = el;
            }}
            type="button"
            role="tab"
            id={panelId ? tabId(panelId, t.id) : undefined}
            aria-selected={on}
            aria-controls={panelId}
            tabIndex={!arrowKeys || on || (at < 0 && i === 0) ? 0 : -1}
            onClick={() => onSelect(t.id)}
            className={`${style.tab} ${on ? style.on : style.off}`}
          >
            {t.label}
            {t.extra}
          </button>
        );
      })}
    </div>
  );
}
