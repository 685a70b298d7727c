// One condition of the rule dialog: type, operator (not for priority) and value.
import { FIELD_CLASS } from "../../components/Field";
import { T } from "../texts";
import type { Condition, ConditionOp, ConditionType } from "../types";
import { DepartmentPicker } from "./DepartmentPicker";
import { CONDITION_TYPES, condition_defaults, OP_SYMBOL, OPS_OF, wait_value, whole_value } from "./model";
import { Select } from "../../components/Select";

// The shared field look at the width of its content, for controls that sit side by side.
export const INLINE_FIELD = FIELD_CLASS.replace("w-full ", "").replace("py-2", "py-1");

export interface AlarmConditionEditorProps {
  index: number;
  condition: Condition;
  onChange: (c: Condition) => void;
  onRemove: () => void;
  canRemove: boolean;
}

function NumberValue({
  value,
  unit,
  label,
  parse,
  onChange,
}: {
  value: number;
  unit: string;
  label: string;
  parse: (text: string) => number;
  onChange: (v: number) => void;
}) {
  return (
    <span className="flex items-center gap-1">
      <input
        type="number"
        min={0}
        aria-label={label}
        className={INLINE_FIELD + " w-24"}
        value={value}
        onChange={(e) => onChange(parse(e.target.value))}
      />
      <span className="text-sm text-text-muted">{unit}</span>
    </span>
  );
}

export function AlarmConditionEditor({
  index,
  condition: c,
  onChange,
  onRemove,
  canRemove,
}: AlarmConditionEditorProps) {
  const typeLabel = CONDITION_TYPES.find((t) => t.type === c.type)?.label ?? c.type;
  const ops = OPS_OF[c.type];

  let valueEditor;
  switch (c.type) {
    case "maxWait":
      valueEditor = (
        <NumberValue
          value={c.value}
          unit={T.minutesShort}
          label={typeLabel}
          parse={wait_value}
          onChange={(value) => onChange({ ...c, value })}
        />
      );
      break;
    case "accumulation":
      valueEditor = (
        <NumberValue
          value={c.value}
          unit={T.pieces}
          label={typeLabel}
          parse={whole_value}
          onChange={(value) => onChange({ ...c, value })}
        />
      );
      break;
    case "department":
      valueEditor = <DepartmentPicker value={c.value} onChange={(value) => onChange({ ...c, value })} />;
      break;
    case "priority": {
      const box = (value: string, label: string) => (
        <label className="flex items-center gap-1 text-sm text-text">
          <input
            type="checkbox"
            checked={c.value.includes(value)}
            onChange={(e) =>
              onChange({ ...c, value: e.target.checked ? [...c.value, value] : c.value.filter((v) => v !== value) })
            }
          />
          {label}
        </label>
      );
      valueEditor = (
        <span className="flex items-center gap-3">
          {box("normal", T.priorityNormal)}
          {box("urgent", T.priorityUrgent)}
        </span>
      );
      break;
    }
  }

  return (
    <div className="flex items-start gap-2 rounded-lg border border-border bg-bg-secondary p-2" data-condition={index}>
      <span className="mt-1.5 w-5 text-sm text-text-muted">{index + 1}</span>
      <div className="flex flex-1 flex-wrap items-center gap-2">
        <Select
          look="inline"
          aria-label={T.conditionType}
          value={c.type}
          onChange={(e) => onChange(condition_defaults(e.target.value as ConditionType))}
        >
          {CONDITION_TYPES.map((t) => (
            <option key={t.type} value={t.type}>
              {t.label}
            </option>
          ))}
        </Select>
        {ops.length > 0 && (
          <Select
            look="inline"
            aria-label={T.operator}
            value={c.op}
            onChange={(e) => onChange({ ...c, op: e.target.value as ConditionOp })}
          >
            {/* An operator written by another client stays selectable as it is. */}
            {!ops.includes(c.op) && <option value={c.op}>{OP_SYMBOL[c.op] ?? c.op}</option>}
            {ops.map((op) => (
              <option key={op} value={op}>
                {OP_SYMBOL[op]}
              </option>
            ))}
          </Select>
        )}
        <div className={c.type === "department" ? "min-w-64 flex-1" : ""}>{valueEditor}</div>
      </div>
      <button
        type="button"
        title={T.removeCondition}
        aria-label={T.removeCondition}
        disabled={!canRemove}
        onClick={onRemove}
        className="rounded px-2 py-1 text-text-muted hover:text-danger disabled:cursor-not-allowed disabled:opacity-40"
      >
        ×
      </button>
    </div>
  );
}
