// What follows each sign-in, registration and sign-out of the cloud session, registered by the
// frame at its start: the data-protection notice (consent given in the registration form), the
// key backup.
import { kvkkOnSessionEvent } from "../account/kvkk";
import { useCloudAuth } from "../cloud/sessionStore";
import { keyBackupOnSessionEvent } from "../keys/sessionFollower";

/** Registers the followers; answers the call that removes them. */
export function followCloudSession(): () => void {
  const { observe } = useCloudAuth.getState();
  const stops = [observe(kvkkOnSessionEvent), observe(keyBackupOnSessionEvent)];
  return () => stops.forEach((stop) => stop());
}
