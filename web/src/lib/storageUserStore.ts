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
