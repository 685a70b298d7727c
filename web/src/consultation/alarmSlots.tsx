// Where the alarm screens plug into the consultation module. The module renders these three
// components and never looks inside them: `AlarmHost` once per module (alarm state, sound, the
// full-screen alarm window, the alarm lines of the event log), `AlarmHeaderBadges` in the header
// after the connection light, `AlarmSideColumn` in the side column beside the list.
import { AlarmHeaderBadges as Badges, AlarmHost as Host, AlarmSideColumn as Side } from "../alarms/AlarmHost";

export interface AlarmHostProps {
  /** The engine has said it is ready. */
  sidecarReady: boolean;
  /** The module is the current page (it stays mounted, and alarms ring, while hidden). */
  active: boolean;
}

export function AlarmHost(_props: AlarmHostProps) {
  return <Host />;
}

export function AlarmHeaderBadges() {
  return <Badges />;
}

export function AlarmSideColumn() {
  return <Side />;
}
