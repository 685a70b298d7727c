// The rule list in priority order: edit in a dialog, switch on and off, and in the sorting mode
// reorder by dragging or delete. Every change hands a whole new document to `onUpdate`.
import { useState, type DragEvent, type KeyboardEvent } from "react";
import { Button } from "../../components/Button";
import { T } from "../texts";
import type { AlarmRules, Rule } from "../types";
import { AlarmRuleDialog } from "./AlarmRuleDialog";
import { moved, newRule, summaryLine, withRule, withoutRule } from "./model";

export interface AlarmRulesEditorProps {
  rules: AlarmRules;
  /** Ids of the rules with an active alarm. */
  activeIds: ReadonlySet<string>;
  onUpdate: (doc: AlarmRules) => Promise<void> | void;
}

const DRAG_TYPE = "application/x-nuvak-rule";

export function AlarmRulesEditor({ rules, activeIds, onUpdate }: AlarmRulesEditorProps) {
  const [sorting, setSorting] = useState(false);
  const [dialog, setDialog] = useState<{ rule: Rule; mode: "create" | "edit" } | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);

  // A failed save is reported by the store (event log); the list falls back by itself.
  const update = (doc: AlarmRules) => void Promise.resolve(onUpdate(doc)).catch(() => {});
  const list = rules.rules;
  const openNew = () => setDialog({ rule: newRule(list.length), mode: "create" });

  const onDrop = (e: DragEvent, target: string) => {
    e.preventDefault();
    const from = e.dataTransfer.getData(DRAG_TYPE) || dragged;
    setDragged(null);
    if (!from) return;
    const next = moved(rules, from, target);
    if (next !== rules) update(next);
  };

  return (
    <section className="flex flex-col gap-2" aria-labelledby="alarm-rules-title">
      <header className="flex items-center justify-between gap-2">
        <h2 id="alarm-rules-title" className="text-sm font-semibold text-text">
          {T.rulesTitle}
        </h2>
        {list.length > 0 && (
          <div className="flex gap-2">
            <Button
              variant="secondary"
              className="px-2! py-1! text-xs"
              title={sorting ? T.sortDoneTitle : T.sortModeTitle}
              onClick={() => setSorting(!sorting)}
            >
              {sorting ? T.sortDone : T.sortMode}
            </Button>
            {!sorting && (
              <Button className="px-2! py-1! text-xs" onClick={openNew}>
                <span>+</span>
                {T.newRule}
              </Button>
            )}
          </div>
        )}
      </header>

      {list.length === 0 && (
        <div className="flex flex-col items-start gap-2 rounded-lg border border-dashed border-border p-3">
          <p className="text-sm text-text-muted">{T.noRules}</p>
          <Button variant="secondary" onClick={openNew}>
            {T.addRule}
          </Button>
        </div>
      )}

      {sorting && <p className="text-xs text-text-muted">{T.sortHint}</p>}

      <ol className="flex flex-col gap-1.5">
        {list.map((rule, i) => {
          const active = activeIds.has(rule.id);
          const open = () => setDialog({ rule, mode: "edit" });
          const onKey = (e: KeyboardEvent) => {
            if (sorting || e.target !== e.currentTarget) return;
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              open();
            }
          };
          return (
            <li
              key={rule.id}
              data-rule-id={rule.id}
              role={sorting ? undefined : "button"}
              tabIndex={sorting ? undefined : 0}
              draggable={sorting}
              onClick={sorting ? undefined : open}
              onKeyDown={onKey}
              onDragStart={(e) => {
                e.dataTransfer.setData(DRAG_TYPE, rule.id);
                e.dataTransfer.effectAllowed = "move";
                setDragged(rule.id);
              }}
              onDragOver={(e) => {
                if (sorting) e.preventDefault();
              }}
              onDrop={(e) => onDrop(e, rule.id)}
              onDragEnd={() => setDragged(null)}
              className={`flex items-center gap-2 rounded-lg border border-l-4 border-border bg-bg px-2 py-1.5 focus-visible:outline-2 focus-visible:outline-accent ${
                rule.enabled ? "" : "opacity-50"
              } ${sorting ? "cursor-grab" : "cursor-pointer hover:bg-bg-secondary"} ${dragged === rule.id ? "opacity-40" : ""}`}
              style={{ borderLeftColor: rule.color || undefined }}
            >
              <span className="w-5 text-center text-xs text-text-muted">{i + 1}</span>
              {active && (
                <span
                  className="text-danger"
                  title={rule.showOverlay ? T.bellTitle : T.bellTitleBackground}
                  aria-label={rule.showOverlay ? T.bellTitle : T.bellTitleBackground}
                  role="img"
                >
                  🔔
                </span>
              )}
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-sm font-medium text-text" title={rule.name}>
                  {rule.name}
                </span>
                <span className="truncate text-xs text-text-muted" title={summaryLine(rule)}>
                  {summaryLine(rule)}
                </span>
              </span>
              {sorting ? (
                <button
                  type="button"
                  title={T.deleteRule}
                  aria-label={T.deleteRule}
                  className="rounded px-1.5 py-0.5 text-text-muted hover:text-danger"
                  onClick={() => update(withoutRule(rules, rule.id))}
                >
                  🗑
                </button>
              ) : (
                <button
                  type="button"
                  role="switch"
                  aria-checked={rule.enabled}
                  aria-label={rule.enabled ? T.switchOff : T.switchOn}
                  title={rule.enabled ? T.switchOff : T.switchOn}
                  onClick={(e) => {
                    e.stopPropagation();
                    update(withRule(rules, { ...rule, enabled: !rule.enabled }));
                  }}
                  onKeyDown={(e) => e.stopPropagation()}
                  className={`relative h-4 w-7 shrink-0 rounded-full transition-colors ${rule.enabled ? "bg-accent" : "bg-border-strong"}`}
                >
                  <span
                    className={`absolute top-0.5 left-0.5 h-3 w-3 rounded-full bg-bg transition-transform ${rule.enabled ? "translate-x-3" : ""}`}
                  />
                </button>
              )}
            </li>
          );
        })}
      </ol>

      <AlarmRuleDialog
        rule={dialog?.rule ?? null}
        mode={dialog?.mode ?? "create"}
        onCancel={() => setDialog(null)}
        onSave={(rule) => {
          setDialog(null);
          update(withRule(rules, rule));
        }}
      />
    </section>
  );
}
