// The window of one run's report: focused when it is already open, else created.
import { LocalDataApi } from "../lib/localData";
import { safeLabel, shell } from "../shell/adapter";
import { isObj } from "../visit-report/records";
import { formatRunTime } from "./model";

export const REPORT_WINDOW_SIZE = { width: 1200, height: 800 } as const;

export function reportWindowLabel(runId: string): string {
  return safeLabel("report-", runId);
}

/** The window's title: the automation and the run's start, as the reports list names the run. */
export function reportWindowTitle(name: string, startedAt: string | null | undefined): string {
  const when = formatRunTime(startedAt);
  return when === "—" ? `Rapor — ${name}` : `Rapor — ${name} · ${when}`;
}

/** The run's start from its record; null when it cannot be read. */
async function runStart(runId: string): Promise<string | null> {
  try {
    const meta = await LocalDataApi.runReadMeta(runId);
    return isObj(meta) && typeof meta.startedAt === "string" ? meta.startedAt : null;
  } catch {
    return null;
  }
}

/** Opens the report of `runId`, titled by the automation's `name` and the run's start (read from
 *  the run's record when not given). */
export async function openReportWindow(runId: string, name: string, startedAt?: string | null): Promise<void> {
  const label = reportWindowLabel(runId);
  const existing = await shell.windows.byLabel(label);
  if (existing) {
    await existing.setFocus();
    return;
  }
  const title = reportWindowTitle(name, startedAt === undefined ? await runStart(runId) : startedAt);
  await shell.windows.create(label, {
    url: "index.html?reportRun=" + encodeURIComponent(runId),
    title,
    ...REPORT_WINDOW_SIZE,
    center: true,
  });
}
