// The key backup follows the cloud session (the frame registers this at its start): a sign-in
// brings the backup up to date once the key step has ended, a registration provisions the key
// and builds the first backup, both sealed with the password just typed.
import type { SessionEvent } from "../cloud/sessionStore";
import { backupAfterKeyStep, provision_and_backup } from "./backup";

export function keyBackupOnSessionEvent(event: SessionEvent): void {
  if (event.kind === "signedIn") {
    // A password the doctor must change at once was set or seen by someone else: it never
    // seals the key. The first backup follows the change, sealed with the new password.
    if (event.user.mustChangePassword === true) return;
    const pwChangedAt = event.user.passwordChangedAt ?? null;
    void backupAfterKeyStep(event.user.id, event.password, { kind: "ensure", pwChangedAt });
  } else if (event.kind === "registered") {
    void provision_and_backup(event.user.id, event.password);
  }
}
