// The engine's questions during a run, for every card: mounted once for the whole window, since
// a second mount would answer every question twice.
import { useState } from "react";
import { useCloudAuth } from "../cloud/sessionStore";
import { Button } from "../components/Button";
import { FIELD_CLASS } from "../components/Field";
import { Modal } from "../components/Modal";
import { invoke_logged } from "../lib/ipc";
import { engineEvents } from "../shell/events";
import { useShellEvent } from "../shell/useShellEvent";
import { readPromptRequest, usePromptStore, type PromptRequest } from "./promptStore";
import { PROMPT_TEXT as T } from "./texts";
import { Select } from "../components/Select";

/** "Tamam" may answer: a select needs a choice, a number needs a finite number (an empty or
 *  mistyped entry would reach the engine as 0 or null). */
export function canAnswer(type: string | undefined, text: string): boolean {
  if (type === "select") return text !== "";
  if (type === "number") return text.trim() !== "" && Number.isFinite(Number(text));
  return true;
}

export function AutomationPromptDialog() {
  const doctor = useCloudAuth((s) => s.user?.id ?? null);
  const prompt = usePromptStore((s) => s.prompt);
  useShellEvent(engineEvents.automationPromptRequest, (p) => {
    const r = readPromptRequest(p);
    if (r) usePromptStore.getState().asked(r, useCloudAuth.getState().user?.id ?? null);
  });
  useShellEvent(engineEvents.automationPromptClosed, (p) => usePromptStore.getState().closed(p?.promptId));
  useShellEvent(engineEvents.automationLifecycle, (p) => usePromptStore.getState().runPhase(p));
  // Another doctor's question is never on screen, also before the change of doctor has cleared it.
  if (!prompt || prompt.doctor !== doctor) return null;
  const answer = (value: unknown) => {
    invoke_logged("automation_prompt_response", { promptId: prompt.promptId, value }).catch(() => {});
    usePromptStore.getState().closed(prompt.promptId);
  };
  return <PromptBox key={prompt.promptId} prompt={prompt} onAnswer={answer} />;
}

function PromptBox({ prompt, onAnswer }: { prompt: PromptRequest; onAnswer: (v: unknown) => void }) {
  const o = prompt.options;
  const dv = o.defaultValue;
  const initial = dv === undefined || dv === null ? "" : String(dv);
  const selectOptions = o.options ?? [];
  const [text, setText] = useState(() =>
    o.type === "select"
      ? String(
          Math.max(
            -1,
            selectOptions.findIndex((x) => String(x.value) === initial),
          ),
        )
      : initial,
  );
  const selectText = o.type === "select" && text === "-1" ? "" : text;
  const ok = canAnswer(o.type, selectText);
  const submit = () => {
    if (!ok) return;
    if (o.type === "select") onAnswer(selectOptions[Number(selectText)]?.value);
    else if (o.type === "number") onAnswer(Number(text));
    else onAnswer(text);
  };
  return (
    <Modal onClose={() => {}} closeOnEscape={false} closeOnOverlay={false} ariaLabel={T.title}>
      <form
        className="flex flex-col gap-4 text-sm"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <h2 className="text-lg font-semibold">{T.title}</h2>
        <p className="whitespace-pre-wrap">{prompt.question}</p>
        {o.type === "confirm" ? (
          <div className="flex justify-end gap-2">
            <Button variant="secondary" onClick={() => onAnswer(false)}>
              {o.cancelLabel || T.no}
            </Button>
            <Button onClick={() => onAnswer(true)}>{o.confirmLabel || T.yes}</Button>
          </div>
        ) : (
          <>
            {o.type === "select" ? (
              <Select aria-label={prompt.question} value={selectText} onChange={(e) => setText(e.target.value)}>
                <option value="">{T.choose}</option>
                {selectOptions.map((x, i) => (
                  <option key={i} value={String(i)}>
                    {x.label}
                  </option>
                ))}
              </Select>
            ) : (
              <input
                aria-label={prompt.question}
                className={FIELD_CLASS}
                type={o.type === "number" ? "number" : "text"}
                min={o.type === "number" ? o.min : undefined}
                max={o.type === "number" ? o.max : undefined}
                placeholder={o.placeholder}
                value={text}
                onChange={(e) => setText(e.target.value)}
              />
            )}
            <div className="flex justify-end">
              <Button type="submit" disabled={!ok}>
                {T.ok}
              </Button>
            </div>
          </>
        )}
      </form>
    </Modal>
  );
}
