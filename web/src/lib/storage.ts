// Browser storage of the web interface. Every key is the application's own ("nuvak:..." or
// "nuvak...."), which the type enforces. Storage that cannot be read or written (private mode,
// quota, a disabled store) behaves as empty and is otherwise ignored.

export type StorageKey = `nuvak:${string}` | `nuvak.${string}`;

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    return which === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function storageGet(which: Area, key: StorageKey): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function storageSet(which: Area, key: StorageKey, value: string): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    /* unwritable storage: the value lives only in memory */
  }
}

export function storageRemove(which: Area, key: StorageKey): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    /* unwritable storage: nothing was kept */
  }
}
