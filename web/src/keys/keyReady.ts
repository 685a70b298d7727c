// Whether the key step has ended for a user on this device: the user's key is here. Work that
// needs it (building the cloud backup) waits for it: right after a first sign-in on a device the
// key does not exist yet until the key step has restored or made it. The engine has no part in
// it: a key the engine has not received yet is on the device all the same.
type Waiter = { userId: string; resolve: (ready: boolean) => void };

let readyFor: string | null = null;
const waiters = new Set<Waiter>();

/** A key-step run for `userId` (null: nobody) begins: no key counts as ready until it ends, and
 *  waits for any other user end unanswered (false). */
export function keyStepBegan(userId: string | null): void {
  readyFor = null;
  for (const w of waiters) {
    if (w.userId !== userId) {
      waiters.delete(w);
      w.resolve(false);
    }
  }
}

/** The key step for `userId` found, restored or made that user's key: it is on this device. */
export function keyStepEnded(userId: string): void {
  readyFor = userId;
  for (const w of waiters) {
    if (w.userId === userId) {
      waiters.delete(w);
      w.resolve(true);
    }
  }
}

/** True once the key step for `userId` has ended; false when a step for another user began first. */
export function whenKeyReady(userId: string): Promise<boolean> {
  if (readyFor === userId) return Promise.resolve(true);
  return new Promise((resolve) => waiters.add({ userId, resolve }));
}

/** Forgets everything (tests, and a window that starts over). */
export function resetKeyReady(): void {
  readyFor = null;
  for (const w of waiters) w.resolve(false);
  waiters.clear();
}
