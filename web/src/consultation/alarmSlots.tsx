// Where the alarm screens plug into the consultation module. The alarms sit above the module (they
// read its list and write its event log), so the frame hands the three components in; the module
// renders them and never looks inside them: `Host` once per module, shown or hidden alike, since
// alarms ring while another page is in front (alarm state, sound, the full-screen alarm window,
// the alarm lines of the event log), `HeaderBadges` in the header after the connection light,
// `SideColumn` in the side column beside the list.
import type { ComponentType } from "react";

export interface AlarmSlots {
  Host: ComponentType;
  HeaderBadges: ComponentType;
  SideColumn: ComponentType;
}
