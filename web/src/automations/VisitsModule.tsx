import type { ModulePageProps } from "../lib/modules";
import { ReportsPanel } from "../reports/ReportsPanel";
import { AutomationList } from "./AutomationList";
import type { AutomationDescriptor } from "./model";

const isVizit = (a: AutomationDescriptor) => a.category === "vizit";

/** The visit automations: the page of the module "automations". */
export function VisitsModule({ sidecarReady }: ModulePageProps) {
  return (
    <AutomationList
      sidecarReady={sidecarReady}
      filter={isVizit}
      scope="vizit"
      orderKey="nuvak:vizit-order"
      below={(hooks) => <ReportsPanel runFilter={hooks.runFilter} displayName={hooks.displayName} />}
    />
  );
}
