import { useEffect } from "react";
import { useHiddenBuiltinIds } from "../cloud/sessionStore";
import type { PageId } from "../types";
import { find_module, is_hidden_for_user, module_registry } from "../lib/modules";
import { modulePages } from "./modulePages";
import { AutomationPromptDialog } from "../automations/AutomationPromptDialog";
import { HelpPage } from "../help/HelpPage";
import { HomeDashboard } from "../home/HomeDashboard";
import { LibraryItemPage } from "../library/LibraryItemPage";
import { LibraryPage } from "../library/LibraryPage";
import { LibrarySectionPage } from "../library/LibrarySectionPage";
import { SettingsPage } from "./SettingsPage";

export interface PageRouterProps {
  page: PageId;
  sidecarReady: boolean;
  onNavigate: (page: PageId) => void;
}

export function PageRouter({ page, sidecarReady, onNavigate }: PageRouterProps) {
  const hidden = useHiddenBuiltinIds();
  const hiddenModule = find_module(page) !== undefined && is_hidden_for_user(page, hidden);
  // A tool not meant for this workplace is never shown: back to the home page.
  useEffect(() => {
    if (hiddenModule) onNavigate("home");
  }, [hiddenModule, onNavigate]);

  const modules = module_registry.flatMap((entry) => {
    const Page = modulePages[entry.id];
    if (!Page || is_hidden_for_user(entry.id, hidden)) return [];
    const active = page === entry.id;
    if (!entry.keepMounted && !active) return [];
    return [
      <div key={entry.id} hidden={!active} className="h-full">
        <Page sidecarReady={sidecarReady} active={active} onNavigate={onNavigate} />
      </div>,
    ];
  });

  return (
    <>
      {page === "home" && <HomeDashboard sidecarReady={sidecarReady} onNavigate={onNavigate} />}
      {page === "settings" && <SettingsPage />}
      {page === "help" && <HelpPage onNavigate={onNavigate} />}
      {page === "library" && <LibraryPage onNavigate={onNavigate} />}
      {page.startsWith("item:") && <LibraryItemPage itemId={page.slice("item:".length)} onNavigate={onNavigate} />}
      {page.startsWith("section:") && <LibrarySectionPage sectionId={page} onNavigate={onNavigate} />}
      {modules}
      {/* The engine's run questions, answered once for every card of every page. */}
      <AutomationPromptDialog />
    </>
  );
}
