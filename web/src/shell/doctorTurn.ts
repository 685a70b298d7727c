// Whose work the page is doing: one turn per doctor, from the moment the page serves them until
// another doctor (or nobody) takes their place. At a change the leaving doctor's turn ends and what
// every store kept for them goes; the next doctor's turn is settled once the native side serves
// that doctor (its answer to the change). Until then the events of a doctor's work are the leaving
// doctor's, and an answer to a call made in an ended turn is theirs too: the page drops both rather
// than filing them in the next doctor's fresh stores.
// The store library's core alone: the page's entry carries this module (through the shell adapter),
// and nothing here needs the UI library.
import { createStore } from "zustand";

/** A turn is over once it is no longer the page's (each change, and each settling, makes a new
 *  one): work that took a turn before it was settled is not the settled doctor's. */
export interface DoctorTurn {
  readonly userId: string | null;
  /** The native side serves this turn's doctor. */
  readonly settled: boolean;
  /** The turn of the change this one settled: the same doctor's stretch at the desk. */
  readonly settles?: DoctorTurn;
}

interface TurnState {
  turn: DoctorTurn;
  /** What the stores keep for the doctor at the desk, each emptied by its own action. */
  forgets: readonly (() => void)[];
  reset: () => void;
}

/** Before any change the page serves whoever the native side serves. */
const first = (): DoctorTurn => ({ userId: null, settled: true });

const doctorTurn = createStore<TurnState>()((set) => ({
  turn: first(),
  forgets: [],
  reset: () => set({ turn: first() }),
}));

/** The turn the page is in now. */
export function currentTurn(): DoctorTurn {
  return doctorTurn.getState().turn;
}

/** True while `turn` is the page's and the native side serves its doctor. */
export function isLive(turn: DoctorTurn): boolean {
  return turn === currentTurn() && turn.settled;
}

/** True while no change of doctor came since `turn` was taken (its settling is none): for work
 *  that needs nothing of the native side, such as the cloud's answers for the signed-in doctor,
 *  which starts with the change. */
export function isSameDoctor(turn: DoctorTurn): boolean {
  const now = currentTurn();
  return now === turn || now.settles === turn;
}

/** A store's doctor-bound part: `forget` empties it at every change of doctor. Answers a way to
 *  stop (a store made again, in tests). */
export function forgetAtChange(forget: () => void): () => void {
  doctorTurn.setState((s) => ({ forgets: [...s.forgets, forget] }));
  return () => doctorTurn.setState((s) => ({ forgets: s.forgets.filter((f) => f !== forget) }));
}

/** Another doctor (or nobody) takes the page: the current turn ends, every store forgets the
 *  leaving doctor, and the next turn waits for the native side. */
export function changeDoctor(userId: string | null): DoctorTurn {
  const next: DoctorTurn = { userId, settled: false };
  doctorTurn.setState({ turn: next });
  for (const forget of doctorTurn.getState().forgets) forget();
  return next;
}

/** The native side answered the change to `userId`: its turn is settled, if it is still the page's. */
export function settleTurn(userId: string | null): void {
  const turn = currentTurn();
  if (turn.userId !== userId || turn.settled) return;
  doctorTurn.setState({ turn: { ...turn, settled: true, settles: turn } });
}
