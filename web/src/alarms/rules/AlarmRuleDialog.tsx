// One rule in a dialog: schedule on top, then its look, its conditions and its sound. The dialog
// edits a copy; "Kaydet" hands back the rule with its name trimmed.
import { useState } from "react";
import { Button } from "../../components/Button";
import { TextField, Switch } from "../../components/Field";
import { Modal } from "../../components/Modal";
import { useAlarmSound } from "../player";
import { T } from "../texts";
import type { Rule } from "../types";
import { AlarmConditionEditor } from "./AlarmConditionEditor";
import { AlarmScheduleEditor } from "./AlarmScheduleEditor";
import { AlarmSoundEditor } from "./AlarmSoundEditor";
import { canSave, conditionDefaults, openForEdit, PALETTE } from "./model";

export interface AlarmRuleDialogProps {
  /** The rule to edit; none closes the dialog. */
  rule: Rule | null;
  mode: "create" | "edit";
  onSave: (rule: Rule) => void;
  onCancel: () => void;
}

export function AlarmRuleDialog(props: AlarmRuleDialogProps) {
  if (!props.rule) return null;
  // A new rule (or another rule) opens a fresh copy.
  return <RuleDialogBody key={props.rule.id} {...props} rule={props.rule} />;
}

function RuleDialogBody({ rule, mode, onSave, onCancel }: AlarmRuleDialogProps & { rule: Rule }) {
  const [draft, setDraft] = useState(() => openForEdit(rule));
  const player = useAlarmSound();
  const change = (fields: Partial<Rule>) => setDraft((d) => ({ ...d, ...fields }));
  const title = mode === "create" ? T.dialogNew : T.dialogEdit;
  const titleId = "alarm-rule-dialog-title";

  const cancel = () => {
    player.stop();
    onCancel();
  };
  const save = () => {
    player.stop();
    onSave({ ...draft, name: draft.name.trim() });
  };
  const previewName = draft.name.trim() || T.ruleName;

  return (
    <Modal onClose={cancel} size="2xl" labelledBy={titleId} closeOnOverlay={false}>
      <div className="flex flex-col gap-4 p-5">
        <header className="flex items-center justify-between">
          <h2 id={titleId} className="text-lg font-semibold text-text">
            {title}
          </h2>
          <button
            type="button"
            aria-label={T.close}
            onClick={cancel}
            className="rounded px-2 text-xl leading-none text-text-muted hover:text-text"
          >
            ×
          </button>
        </header>

        <AlarmScheduleEditor schedule={draft.schedule} onChange={(schedule) => change({ schedule })} />

        <div className="grid gap-5 md:grid-cols-[1fr_1.5fr_1fr]">
          <section className="flex flex-col gap-3">
            <h3 className="text-sm font-semibold text-text">{T.look}</h3>
            <TextField
              label={T.ruleName}
              placeholder={T.ruleNamePlaceholder}
              value={draft.name}
              onChange={(e) => change({ name: e.target.value })}
            />
            <Switch checked={draft.enabled} onChange={(enabled) => change({ enabled })} label={T.enabled} />
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium text-text">{T.colour}</span>
              <div className="flex flex-wrap gap-1.5" role="radiogroup" aria-label={T.colour}>
                {PALETTE.map((c) => (
                  <button
                    key={c.value}
                    type="button"
                    role="radio"
                    aria-checked={draft.color === c.value}
                    title={c.name}
                    aria-label={c.name}
                    onClick={() => change({ color: c.value })}
                    className={`h-6 w-6 rounded-full border-2 ${draft.color === c.value ? "border-text" : "border-transparent"}`}
                    style={{ backgroundColor: c.value }}
                  />
                ))}
              </div>
            </div>
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium text-text">{T.preview}</span>
              <div
                data-testid="rule-preview"
                className={`rounded-lg border border-l-4 border-border bg-bg-secondary px-3 py-2 text-sm text-text ${draft.enabled ? "" : "opacity-50"}`}
                style={{ borderLeftColor: draft.color }}
              >
                {previewName}
                {!draft.enabled && <span className="ml-1 text-text-muted">{T.passive}</span>}
              </div>
            </div>
          </section>

          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold text-text">{T.conditions}</h3>
            <p className="text-xs text-text-muted">
              {T.andNoteBefore}
              <strong>{T.andWord}</strong>
              {T.andNoteAfter}
            </p>
            {draft.conditions.length === 0 && <p className="text-sm text-warning">{T.needCondition}</p>}
            {draft.conditions.map((c, i) => (
              <AlarmConditionEditor
                key={i}
                index={i}
                condition={c}
                canRemove={draft.conditions.length > 1}
                onChange={(next) => change({ conditions: draft.conditions.map((x, j) => (j === i ? next : x)) })}
                onRemove={() => change({ conditions: draft.conditions.filter((_, j) => j !== i) })}
              />
            ))}
            <Button
              variant="link"
              className="self-start"
              onClick={() => change({ conditions: [...draft.conditions, conditionDefaults("maxWait")] })}
            >
              {T.addCondition}
            </Button>
          </section>

          <AlarmSoundEditor rule={draft} onChange={change} player={player} />
        </div>

        <footer className="flex justify-end gap-2">
          <Button variant="secondary" onClick={cancel}>
            {T.cancel}
          </Button>
          <Button onClick={save} disabled={!canSave(draft)}>
            {T.save}
          </Button>
        </footer>
      </div>
    </Modal>
  );
}
