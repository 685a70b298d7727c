// The pages of the registered modules, by module id. A module without a page here shows nothing
// yet; the router mounts every kept-mounted module once and only hides it when another page is
// current, so a module's polling, timers and run state survive navigation.
import type { ComponentType } from "react";
import { MarketplaceModule } from "../marketplace/MarketplaceModule";
import type { PageId } from "../types";
import { VisitsModule } from "../automations/VisitsModule";

export interface ModulePageProps {
  /** The engine has said it is ready. */
  sidecarReady: boolean;
  /** This module is the current page (kept-mounted modules stay mounted while hidden). */
  active: boolean;
  onNavigate: (page: PageId) => void;
}

export const module_pages: Readonly<Record<string, ComponentType<ModulePageProps>>> = {
  automations: VisitsModule,
  marketplace: MarketplaceModule,
};
