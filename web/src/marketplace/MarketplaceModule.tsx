import type { ModulePageProps } from "../lib/modules";
import { AutomationList } from "../automations/AutomationList";
import type { AutomationDescriptor } from "../automations/model";
import { MarketplaceInbox } from "./MarketplaceInbox";
import { INBOX_TEXTS as T } from "./texts";

const notVizit = (a: AutomationDescriptor) => a.category !== "vizit";

/** The custom workflows: the inbox of published packages above the installed ones. */
export function MarketplaceModule({ sidecarReady, active }: ModulePageProps) {
  return (
    <div className="flex flex-col gap-6">
      <MarketplaceInbox active={active} sidecarReady={sidecarReady} />
      <AutomationList
        sidecarReady={sidecarReady}
        filter={notVizit}
        scope="other"
        title={T.installedTitle}
        emptyText={T.installedEmpty}
        showFeedback={false}
        orderKey="nuvak:ozel-order"
      />
    </div>
  );
}
