import { useEffect } from "react";
import { useHiddenBuiltinIds } from "../cloud/session";
import type { PageId } from "../types";
import { find_module, is_hidden_for_user } from "./navigation";
import { HelpPage } from "../help/HelpPage";
import { SettingsPage } from "./SettingsPage";

export interface PageRouterProps {
  page: PageId;
  sidecarReady: boolean;
  onNavigate: (page: PageId) => void;
}

export function PageRouter({ page, onNavigate }: PageRouterProps) {
  const hidden = useHiddenBuiltinIds();
  const hiddenModule = find_module(page) !== undefined && is_hidden_for_user(page, hidden);
  // A tool not meant for this workplace is never shown: back to the home page.
  useEffect(() => {
    if (hiddenModule) onNavigate("home");
  }, [hiddenModule, onNavigate]);
  if (page === "settings") return <SettingsPage />;
  if (page === "help") return <HelpPage onNavigate={onNavigate} />;
  return null;
}
