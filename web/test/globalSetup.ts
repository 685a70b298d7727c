// Once per unit run: the generated alarm sounds (skipped when they are up to date), which the
// sound catalogue resolves at import.
import { make_sounds } from "../scripts/makeSounds";

export default function setup(): void {
  make_sounds();
}
