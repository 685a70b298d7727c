// The consultation module's alarm parts on a page of their own: the header badge, the rules
// editor with the snoozed alarms, and the alarm host (sound, alarm window, event-log lines), over
// the module's consultation list. It stands in the module's place until the module's own screen
// hosts these parts.
import type { ModulePageProps } from "../app/modulePages";
import { useConsultations } from "../consultation/useConsultations";
import { AlarmHeaderBadges, AlarmHost, AlarmSideColumn } from "./AlarmHost";

export function AlarmModulePage(_props: ModulePageProps) {
  // The consultation list the alarm window shows.
  useConsultations();
  return (
    <div data-module="consultation-alarm" className="flex h-full flex-col gap-4 p-6">
      <div className="flex items-center gap-3">
        <h2 className="text-lg font-semibold text-text">Konsültasyon Bildirimi</h2>
        <AlarmHeaderBadges />
      </div>
      <div className="max-w-md">
        <AlarmSideColumn />
      </div>
      <AlarmHost />
    </div>
  );
}
