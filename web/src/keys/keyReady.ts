// Whether the key step has ended for a user on this device: the user's key is here. Work that
// needs it (building the cloud backup) waits for it: right after a first sign-in on a device the
// key does not exist yet until the key step has restored or made it. The engine has no part in
// it: a key the engine has not received yet is on the device all the same.
import { createStore } from "zustand";

type Waiter = { userId: string; resolve: (ready: boolean) => void };

interface KeyReadyState {
  /** The user whose key step has ended last, until another step begins. */
  readyFor: string | null;
  /** Those waiting for a user's key step to end. */
  waiters: ReadonlySet<Waiter>;
  /** Forgets everything (a window that starts over): every waiter is answered false. */
  reset: () => void;
}

const keyReady = createStore<KeyReadyState>()((set, get) => ({
  readyFor: null,
  waiters: new Set(),
  reset: () => {
    const { waiters } = get();
    set({ readyFor: null, waiters: new Set() });
    for (const w of waiters) w.resolve(false);
  },
}));

/** Answers the waiters that `pick` picks with `ready`, and lets them go. */
function answer(pick: (w: Waiter) => boolean, ready: boolean): void {
  const picked = [...keyReady.getState().waiters].filter(pick);
  if (picked.length === 0) return;
  keyReady.setState((s) => ({ waiters: new Set([...s.waiters].filter((w) => !picked.includes(w))) }));
  for (const w of picked) w.resolve(ready);
}

/** A key-step run for `userId` (null: nobody) begins: no key counts as ready until it ends, and
 *  waits for any other user end unanswered (false). */
export function keyStepBegan(userId: string | null): void {
  keyReady.setState({ readyFor: null });
  answer((w) => w.userId !== userId, false);
}

/** The key step for `userId` found, restored or made that user's key: it is on this device. */
export function keyStepEnded(userId: string): void {
  keyReady.setState({ readyFor: userId });
  answer((w) => w.userId === userId, true);
}

/** True once the key step for `userId` has ended; false when a step for another user began first. */
export function whenKeyReady(userId: string): Promise<boolean> {
  if (keyReady.getState().readyFor === userId) return Promise.resolve(true);
  return new Promise((resolve) =>
    keyReady.setState((s) => ({ waiters: new Set([...s.waiters, { userId, resolve }]) })),
  );
}
