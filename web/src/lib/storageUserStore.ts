// The storage user the native side serves now. Files that belong to a user (the alarm rules
// among them) are read again once `set_current_user` has answered, since screens kept mounted
// from the start read them before the user was set.
import { create } from "zustand";

interface StorageUserState {
  userId: string | null;
  /** Bumped by every completed `set_current_user`, the same user again included. */
  generation: number;
  set: (userId: string | null) => void;
}

export const useStorageUser = create<StorageUserState>()((set) => ({
  userId: null,
  generation: 0,
  set: (userId) => set((s) => ({ userId, generation: s.generation + 1 })),
}));

export const useStorageUserGeneration = () => useStorageUser((s) => s.generation);

/**
 * Resolves true once the native side serves `userId` (its `set_current_user` has answered): a
 * command naming a doctor is answered only for the doctor set there, so a doctor's work that may
 * start with the sign-in waits for it. Resolves false when another doctor is set there (already,
 * or before this one).
 */
export function whenStorageUser(userId: string): Promise<boolean> {
  const now = useStorageUser.getState().userId;
  if (now !== null) return Promise.resolve(now === userId);
  return new Promise((resolve) => {
    const stop = useStorageUser.subscribe((s) => {
      if (s.userId === null) return;
      stop();
      resolve(s.userId === userId);
    });
  });
}
