import { useState } from "react";
import { Button } from "../components/Button";
import { TextField } from "../components/Field";
import { Modal } from "../components/Modal";
import { invoke_logged } from "../lib/ipc";
import { FieldEditor } from "./FieldEditors";
import {
  AUTOMATIONS_CHANGED,
  withDisplayName,
  type AutomationDescriptor,
  type ConfigValues,
  type DisplayOverride,
} from "./model";
import { CARD_COLORS, SETTINGS_TEXT as T } from "./texts";

export interface CardSettingsDialogProps {
  automation: AutomationDescriptor;
  display: DisplayOverride;
  onDisplay: (d: DisplayOverride) => void;
  values: ConfigValues;
  onValue: (key: string, value: unknown) => void;
  onClose: () => void;
}

export function CardSettingsDialog({
  automation,
  display,
  onDisplay,
  values,
  onValue,
  onClose,
}: CardSettingsDialogProps) {
  const [name, setName] = useState(display.name ?? automation.name);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [removing, setRemoving] = useState(false);
  const fields = Object.entries(automation.configSchema ?? {});
  const title = automation.name + T.titleSuffix;
  const saveName = () => onDisplay(withDisplayName(display, name, automation.name));

  const remove = async () => {
    setRemoving(true);
    try {
      await invoke_logged("marketplace_uninstall", { automationId: automation.id });
      window.dispatchEvent(new CustomEvent(AUTOMATIONS_CHANGED));
      onClose();
    } catch (e) {
      alert(T.removeFailed + String(e));
    } finally {
      setRemoving(false);
    }
  };

  return (
    <Modal onClose={onClose} ariaLabel={title} size="lg">
      <div className="flex flex-col gap-5 text-sm">
        <div className="flex items-start justify-between gap-3">
          <h2 className="text-lg font-semibold">{title}</h2>
          <button type="button" aria-label={T.close} onClick={onClose} className="text-text-muted hover:text-text">
            ✕
          </button>
        </div>
        <form
          className="flex items-end gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            saveName();
          }}
        >
          <TextField
            className="flex-1"
            label={T.displayName}
            value={name}
            placeholder={automation.name}
            onChange={(e) => setName(e.target.value)}
          />
          <Button type="submit" variant="secondary">
            {T.save}
          </Button>
        </form>
        <fieldset className="flex flex-col gap-2">
          <legend className="mb-1 text-sm font-medium">{T.color}</legend>
          <div className="flex flex-wrap gap-2">
            {CARD_COLORS.map((c) => {
              const on = (display.color ?? null) === c.value;
              return (
                <button
                  key={c.name}
                  type="button"
                  aria-pressed={on}
                  title={c.name}
                  onClick={() => {
                    const next = { ...display };
                    if (c.value) next.color = c.value;
                    else delete next.color;
                    onDisplay(next);
                  }}
                  className={`flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs ${on ? "border-accent ring-2 ring-accent-soft" : "border-border"}`}
                >
                  <span
                    aria-hidden="true"
                    className="h-3 w-3 rounded-full border border-border"
                    style={c.value ? { backgroundColor: c.value } : undefined}
                  />
                  {c.name}
                </button>
              );
            })}
          </div>
        </fieldset>
        <div className="flex flex-col gap-4 border-t border-border pt-4">
          {fields.length === 0 ? (
            <p className="text-text-muted">{T.noFields}</p>
          ) : (
            fields.map(([key, field]) => (
              <FieldEditor key={key} name={key} field={field} value={values[key]} onChange={(v) => onValue(key, v)} />
            ))
          )}
        </div>
        {automation.category !== "vizit" && (
          <div className="flex flex-col gap-2 border-t border-border pt-4">
            <h3 className="font-medium text-danger">{T.removeTitle}</h3>
            {confirmRemove ? (
              <div className="flex items-center gap-2">
                <span>{T.removeConfirm}</span>
                <Button variant="danger" disabled={removing} onClick={() => void remove()}>
                  {T.removeYes}
                </Button>
                <Button variant="secondary" onClick={() => setConfirmRemove(false)}>
                  {T.removeNo}
                </Button>
              </div>
            ) : (
              <div>
                <Button variant="danger" onClick={() => setConfirmRemove(true)}>
                  {T.remove}
                </Button>
              </div>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}
