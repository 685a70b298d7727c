// The home and library pages' view of the runs: what each row is called, the quick-start cards,
// the installed automations, and the catalog install every library page shares. The rows
// themselves (report and run output folders merged newest first) come from reports/runRows.ts.
import { cloud_request } from "../cloud/client";
import { invoke_logged } from "../lib/ipc";
import { ui_logger } from "../lib/uiLog";
import { AUTOMATIONS_CHANGED } from "../automations/model";
import { run_automation_id, type RunRow } from "../reports/runRows";

/** "hematoloji-vizit" → "Hematoloji Vizit", capitals by Turkish rules. */
export function title_from_id(id: string): string {
  return id
    .split("-")
    .map((part) => part.charAt(0).toLocaleUpperCase("tr-TR") + part.slice(1))
    .join(" ");
}

/** What a row is called: the installed automation's name, else a title made of the id, else the run id. */
export function runRowName(row: RunRow, installed: readonly InstalledAutomation[]): string {
  const id = run_automation_id(row);
  const found = installed.find((a) => a.id === id);
  if (found?.name) return found.name;
  return title_from_id(id) || row.runId;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "05.03 14:07" in local time; empty for a missing or unreadable time. */
export function shortStamp(startedAt: string | null): string {
  if (!startedAt) return "";
  const d = new Date(startedAt);
  if (Number.isNaN(d.getTime())) return "";
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** One installed automation as `automation_list` gives it. */
export interface InstalledAutomation {
  id: string;
  name: string;
  description?: string;
  version?: string;
  category?: string;
}

/** The installed automations; a failed list counts as empty on every page. */
export async function installedAutomations(): Promise<InstalledAutomation[]> {
  try {
    const list = await invoke_logged<unknown>("automation_list");
    return Array.isArray(list) ? (list as InstalledAutomation[]) : [];
  } catch {
    return [];
  }
}

/** The page that lists an automation: visit automations on "automations", the others on the
 *  custom workflows' page. */
export function automationPage(a: Pick<InstalledAutomation, "category">): "automations" | "marketplace" {
  return a.category === "vizit" ? "automations" : "marketplace";
}

export interface QuickStartEntry extends InstalledAutomation {
  page: "automations" | "marketplace";
}

/**
 * The installed automations a doctor can start right away: those whose id is not hidden for the
 * workplace and whose page the workplace shows (a card of a hidden page would lead nowhere),
 * ordered by how recently each last ran (never run: after the others, installed order kept), four.
 */
export function quickStart(
  installed: readonly InstalledAutomation[],
  rows: readonly RunRow[],
  isHidden: (id: string) => boolean,
): QuickStartEntry[] {
  const recent: string[] = [];
  for (const row of rows) {
    const id = run_automation_id(row);
    if (!recent.includes(id)) recent.push(id);
  }
  const position = (id: string) => {
    const i = recent.indexOf(id);
    return i < 0 ? 99 : i;
  };
  return installed
    .map((a) => ({ ...a, page: automationPage(a) }))
    .filter((a) => !isHidden(a.id) && !isHidden(a.page))
    .map((a, i) => ({ a, i, p: position(a.id) }))
    .sort((x, y) => x.p - y.p || x.i - y.i)
    .slice(0, 4)
    .map((x) => x.a);
}

export { AUTOMATIONS_CHANGED };

/** Downloads one catalog package and installs it through the native, signature-checking install. */
export async function install_catalog_package(id: string, version: string): Promise<void> {
  ui_logger.info("edinim", `indir+kur başlıyor: ${id}@${version}`);
  const artifact = await cloud_request("marketplace.download", undefined, { pathParams: { id, version } });
  await invoke_logged("marketplace_install", { automationId: id, artifact });
  window.dispatchEvent(new Event(AUTOMATIONS_CHANGED));
  ui_logger.info("edinim", `kuruldu: ${id}@${version}`);
}

/** One item of the cloud's tool catalog. `acquisition` "request": delivered on request only. */
export interface CatalogItem {
  id: string;
  name: string;
  description?: string;
  category?: string;
  version?: string;
  acquisition?: "install" | "request";
}

export const isRequestOnly = (item: CatalogItem) => item.acquisition === "request";

/** The catalog's items; rejects when the catalog cannot be read. */
export async function catalogItems(): Promise<CatalogItem[]> {
  const answer = await cloud_request<{ items?: unknown }>("catalog.list");
  return Array.isArray(answer?.items) ? (answer.items as CatalogItem[]) : [];
}
