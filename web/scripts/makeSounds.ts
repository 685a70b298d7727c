// Runs make-sounds.sh from a test set-up or a build step; it returns at once when the sounds are
// up to date.
import { spawnSync } from "node:child_process";
import { join } from "node:path";

export const MAKE_SOUNDS = join(import.meta.dirname, "make-sounds.sh");

export function make_sounds(out?: string): void {
  const r = spawnSync("bash", out ? [MAKE_SOUNDS, out] : [MAKE_SOUNDS], { stdio: "inherit" });
  if (r.status !== 0) throw new Error("make-sounds.sh failed");
}
