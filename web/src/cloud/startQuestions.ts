// The cloud start's first two questions to the native side: the configured address and the last
// signed-in user. The page's first script sends both while the page is still being read
// (earlyQuestions.ts) and the main window's entry takes them over, or asks them itself where that
// script sent none, while the app's script is still loading, so the answers are waiting when the start needs them rather than being
// asked one after the other behind the other start-up effects' commands. Only the first cloud
// start takes them; whatever it leaves is dropped, and every later start asks anew. Kept free of
// other imports (the store library's core alone, which carries no UI library): the entry script
// carries it.
import { createStore } from "zustand";
import { shell } from "../shell/adapter";
import { EARLY_QUESTIONS_GLOBAL, START_QUESTIONS, type StartQuestion } from "./earlyQuestions";

export type { StartQuestion };

/** A question already sent: when, and its answer as the bridge gives it. */
export interface AskedQuestion {
  t0: number;
  call: Promise<unknown>;
}

interface StartQuestionsState {
  /** The questions sent early that nobody has taken yet. */
  asked: ReadonlyMap<StartQuestion, AskedQuestion>;
  /** Whether this page has sent them (it does so once). */
  sent: boolean;
  /** The page as just loaded, nothing asked. */
  reset: () => void;
}

const startQuestions = createStore<StartQuestionsState>()((set) => ({
  asked: new Map(),
  sent: false,
  reset: () => set({ asked: new Map(), sent: false }),
}));

const asked = () => startQuestions.getState().asked;

function setAsked(change: (asked: Map<StartQuestion, AskedQuestion>) => void): void {
  const next = new Map(asked());
  change(next);
  startQuestions.setState({ asked: next });
}

/** The questions the page's first script sent, taken out of its global (once). */
function takeFirstScriptQuestions(): Partial<Record<StartQuestion, AskedQuestion>> {
  const w = window as unknown as Record<string, unknown>;
  const left = w[EARLY_QUESTIONS_GLOBAL];
  delete w[EARLY_QUESTIONS_GLOBAL];
  return left && typeof left === "object" ? (left as Partial<Record<StartQuestion, AskedQuestion>>) : {};
}

const isAsked = (a: AskedQuestion | undefined): a is AskedQuestion =>
  typeof a?.t0 === "number" && typeof a.call?.then === "function";

/** Sends both questions now, or takes them as the page's first script sent them; once per page,
 *  and only where the native side answers. */
export function askStartQuestions(): void {
  if (startQuestions.getState().sent || !shell.available) return;
  startQuestions.setState({ sent: true });
  const sentFirst = takeFirstScriptQuestions();
  for (const cmd of START_QUESTIONS) {
    const early = sentFirst[cmd];
    if (isAsked(early)) {
      setAsked((a) => a.set(cmd, early));
      continue;
    }
    const t0 = performance.now();
    let call: Promise<unknown>;
    try {
      call = shell.invoke(cmd);
    } catch (err) {
      call = Promise.reject(err);
    }
    // Whoever takes the answer sees a failure; one left untaken is not an unhandled rejection.
    call.catch(() => {});
    setAsked((a) => a.set(cmd, { t0, call }));
  }
}

/** Settles once every question sent early has its answer, whichever way, or after `limitMs`,
 *  whatever comes first; at once when nothing was sent. Never rejects. */
export function whenStartAnswered(limitMs: number): Promise<void> {
  const calls = [...asked().values()].map((a) => a.call);
  if (calls.length === 0) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void Promise.allSettled(calls).then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** The question sent early, taken once; null when it was not sent or is already taken. */
export function takeStartAnswer(cmd: StartQuestion): AskedQuestion | null {
  const a = asked().get(cmd) ?? null;
  if (a) setAsked((all) => all.delete(cmd));
  return a;
}

/** The question sent early, left in place for the start to take; null when it was not sent or
 *  is already taken. */
export function peekStartAnswer(cmd: StartQuestion): AskedQuestion | null {
  return asked().get(cmd) ?? null;
}

/** Whether the question was sent early and nobody has taken it yet. */
export function hasStartAnswer(cmd: StartQuestion): boolean {
  return asked().has(cmd);
}

/** Drops what is left: a later start must not act on an answer given before it. */
export function dropStartAnswers(): void {
  startQuestions.setState({ asked: new Map() });
}
