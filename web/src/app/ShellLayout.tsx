import type { ReactNode } from "react";
import type { PageId } from "../types";
import { page_title } from "./navigation";
import { request_settings_tab } from "../lib/settingsRequestStore";
import { PageRouter } from "./PageRouter";
import { SessionFileBanner } from "./SessionFileBanner";
import { LedgerChainAlert } from "../wallet/LedgerChainAlert";
import { ProblemReportDialog } from "../support/ProblemReportDialog";
import { useProblemReportStore } from "../support/problemReportStore";
import { Sidebar } from "./Sidebar";
import { StatusBar } from "./StatusBar";
import { StartupDialogSequence } from "./StartupDialogSequence";
import { TopBar } from "./TopBar";
import { UpdateBanner } from "../updates/UpdateBanner";

export interface ShellLayoutProps {
  page: PageId;
  onNavigate: (page: PageId) => void;
  sidecarReady: boolean;
  /** A key screen is up: the start-up dialogs wait. */
  blocked: boolean;
  /** Overlays above the layout (the key screens). */
  children?: ReactNode;
}

/** The application layout once the gate lets the user in. */
export function ShellLayout({ page, onNavigate, sidecarReady, blocked, children }: ShellLayoutProps) {
  return (
    <div className="flex h-full bg-page">
      <Sidebar currentPage={page} onNavigate={onNavigate} />
      <div className="flex min-w-0 flex-1 flex-col">
        <TopBar title={page_title(page)} sidecarReady={sidecarReady} onNavigate={onNavigate} />
        <StartupDialogSequence blocked={blocked} />
        <LedgerChainAlert onReport={(prefill) => useProblemReportStore.getState().open(prefill)} />
        <SessionFileBanner />
        <UpdateBanner
          onDetails={() => {
            request_settings_tab("update");
            onNavigate("settings");
          }}
        />
        <main className="min-h-0 flex-1 overflow-y-auto p-6">
          <PageRouter page={page} sidecarReady={sidecarReady} onNavigate={onNavigate} />
        </main>
        <StatusBar sidecarReady={sidecarReady} onNavigate={onNavigate} />
      </div>
      <ProblemReportDialog />
      {children}
    </div>
  );
}
