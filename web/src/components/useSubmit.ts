import { useRef, useState } from "react";

/** What a form's own check answers: the value to send, or the text of what is wrong. */
export type Check = { ok: true } | { ok: false; error: string };

export type SubmitStatus = "idle" | "checking" | "sending" | "done" | "error";

export interface SubmitOptions<C extends Check, R> {
  /** Reads and checks the form; may wait (a value that needs reading first). */
  check: () => C | Promise<C>;
  send: (checked: Extract<C, { ok: true }>) => Promise<R>;
  /** The text a failed send shows. */
  errorText: (e: unknown) => string;
  /** After a send went through (refresh what the answer changed). */
  onDone?: (result: R) => void;
}

export interface Submit<R> {
  status: SubmitStatus;
  /** Checking or sending: the submit button is off. */
  busy: boolean;
  error: string | null;
  /** The send's answer once done. */
  result: R | null;
  submit: () => Promise<void>;
}

/**
 * A dialog's "check, send, show done": a refused check shows its text and sends nothing, a
 * failed send shows its text and the form stays for another try, a send that went through shows
 * the answer. A second submit while one is under way is dropped, so a double press sends once.
 */
export function useSubmit<C extends Check, R>(options: SubmitOptions<C, R>): Submit<R> {
  const [status, setStatus] = useState<SubmitStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<R | null>(null);
  const latest = useRef(options);
  latest.current = options;
  const underWay = useRef(false);

  const submit = async () => {
    if (underWay.current) return;
    underWay.current = true;
    const { check, send, errorText, onDone } = latest.current;
    let answer: R;
    try {
      // A check that answers at once keeps its answer in the same turn as the press.
      const pending = check();
      let checked: C;
      if (pending instanceof Promise) {
        setStatus("checking");
        checked = await pending;
      } else checked = pending;
      if (!checked.ok) {
        setError(checked.error);
        setStatus("error");
        return;
      }
      setError(null);
      setStatus("sending");
      answer = await send(checked as Extract<C, { ok: true }>);
    } catch (e) {
      setError(errorText(e));
      setStatus("error");
      return;
    } finally {
      underWay.current = false;
    }
    setResult(answer);
    setStatus("done");
    onDone?.(answer);
  };

  return { status, busy: status === "checking" || status === "sending", error, result, submit };
}
