// Every store the code under test makes is recorded here, so that each test starts from fresh
// stores without naming them. test/setup.ts puts these wrappers in place of the store library's
// own `create` and `createStore` and resets every recorded store after each test.
import type * as Zustand from "zustand";

type Store = { getState: () => unknown; getInitialState: () => unknown; setState: (s: never, replace: true) => void };

const resetFns = new Set<() => void | Promise<void>>();

function record<S extends Store>(store: S): S {
  const initial = store.getInitialState();
  resetFns.add(async () => {
    const own = (store.getState() as { reset?: () => void | Promise<void> }).reset;
    // A store with its own reset also ends its flow state (subscriptions, generations, queues);
    // putting the first state back over it would undo a generation it has just raised.
    if (typeof own === "function") await own();
    else store.setState(initial as never, true);
  });
  return store;
}

/** The wrappers of the two makers, around the library's real ones. */
export function recordingMakers(actual: typeof Zustand): Pick<typeof Zustand, "create" | "createStore"> {
  const create = ((init?: Zustand.StateCreator<unknown>) =>
    init === undefined
      ? (later: Zustand.StateCreator<unknown>) => record(actual.create(later))
      : record(actual.create(init))) as typeof Zustand.create;
  const createStore = ((init?: Zustand.StateCreator<unknown>) =>
    init === undefined
      ? (later: Zustand.StateCreator<unknown>) => record(actual.createStore(later))
      : record(actual.createStore(init))) as typeof Zustand.createStore;
  return { create, createStore };
}

/** Resets every store made so far, one after the other, in the order they were made. */
export async function resetAllStores(): Promise<void> {
  for (const reset of resetFns) await reset();
}
