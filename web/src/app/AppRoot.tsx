import { Suspense, useMemo } from "react";
import { shell } from "../shell/adapter";
import { AppShell } from "./AppShell";
import { windowKind, type WindowKind } from "./gate";
import { AuthPanelWindow, CapturePreviewWindow, RunReportViewer } from "./lazyParts";
import { LoadingView } from "./LoadingView";

/** A companion window: a column filling the window. Companion windows run none of the main
 *  window's start-up. Until its part has loaded it keeps the loading view the page arrived with. */
function CompanionWindow({ kind }: { kind: Exclude<WindowKind, { kind: "main" }> }) {
  return (
    <div className="flex h-full flex-col bg-bg" data-window-kind={kind.kind}>
      <Suspense fallback={<LoadingView />}>
        {kind.kind === "capture-preview" && <CapturePreviewWindow captureId={kind.captureId} />}
        {kind.kind === "report" && <RunReportViewer runId={kind.runId} mode="window" onClose={closeCurrentWindow} />}
      </Suspense>
    </div>
  );
}

/** Closes this window; a failure to close is ignored. */
export function closeCurrentWindow(): void {
  shell.windows
    .current()
    .close()
    .catch(() => {});
}

/** What this window is, from the query of its address. */
export function AppRoot() {
  const kind = useMemo(() => windowKind(window.location.search), []);
  if (kind.kind === "main") return <AppShell />;
  if (kind.kind === "auth-panel") {
    return (
      <div className="h-full" data-window-kind={kind.kind}>
        <Suspense fallback={<LoadingView />}>
          <AuthPanelWindow accountId={kind.accountId} targetUrl={kind.targetUrl} flow={kind.flow} />
        </Suspense>
      </div>
    );
  }
  return <CompanionWindow kind={kind} />;
}
