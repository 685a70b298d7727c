// The pages of the registered modules, by module id. A module without a page here shows nothing
// yet; the router mounts every kept-mounted module once and only hides it when another page is
// current, so a module's polling, timers and run state survive navigation.
import type { ComponentType } from "react";
import { MarketplaceModule } from "../marketplace/MarketplaceModule";
import type { ModulePageProps } from "../lib/modules";
import { VisitsModule } from "../automations/VisitsModule";
import { ConsultationAlarmModule } from "../consultation/ConsultationAlarmModule";
import type { AlarmSlots } from "../consultation/alarmSlots";
import { AlarmHeaderBadges, AlarmHost, AlarmSideColumn } from "../alarms/AlarmHost";

/** The alarm screens the consultation module draws. */
export const ALARM_SLOTS: AlarmSlots = {
  Host: AlarmHost,
  HeaderBadges: AlarmHeaderBadges,
  SideColumn: AlarmSideColumn,
};

function ConsultationAlarmPage(props: ModulePageProps) {
  return <ConsultationAlarmModule {...props} alarms={ALARM_SLOTS} />;
}

export const modulePages: Readonly<Record<string, ComponentType<ModulePageProps>>> = {
  automations: VisitsModule,
  "consultation-alarm": ConsultationAlarmPage,
  marketplace: MarketplaceModule,
};
