// The window of one run's report: focused when it is already open, else created.
import { safeLabel, shell } from "../shell/adapter";

export const REPORT_WINDOW_SIZE = { width: 1200, height: 800 } as const;

export function reportWindowLabel(runId: string): string {
  return safeLabel("report-", runId);
}

export async function openReportWindow(runId: string): Promise<void> {
  const label = reportWindowLabel(runId);
  const existing = await shell.windows.byLabel(label);
  if (existing) {
    await existing.setFocus();
    return;
  }
  await shell.windows.create(label, {
    url: "index.html?reportRun=" + encodeURIComponent(runId),
    title: "Rapor — " + runId,
    ...REPORT_WINDOW_SIZE,
    center: true,
  });
}
