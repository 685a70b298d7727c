// What lies behind the sign-in gate loads as parts of its own, so the first screen runs only
// what it shows. Each loader is the one import() of its part: calling it early (preloading)
// and rendering it later fetch the same chunk once.
import { lazy, type ComponentType } from "react";

export const loadShellLayout = () => import("./ShellLayout");
const loadAuthPanel = () => import("../hbys/AuthPanelWindow");
const loadCapturePreview = () => import("../capture/CapturePreviewWindow");
const loadReportViewer = () => import("../reports/RunReportViewer");

function part<P>(load: () => Promise<Record<string, unknown>>, name: string) {
  return lazy(async () => ({ default: (await load())[name] as ComponentType<P> }));
}

type Props<M, K extends keyof M> = M[K] extends ComponentType<infer P> ? P : never;

export const ShellLayout = part<Props<typeof import("./ShellLayout"), "ShellLayout">>(loadShellLayout, "ShellLayout");
export const AuthPanelWindow = part<Props<typeof import("../hbys/AuthPanelWindow"), "AuthPanelWindow">>(
  loadAuthPanel,
  "AuthPanelWindow",
);
export const CapturePreviewWindow = part<
  Props<typeof import("../capture/CapturePreviewWindow"), "CapturePreviewWindow">
>(loadCapturePreview, "CapturePreviewWindow");
export const RunReportViewer = part<Props<typeof import("../reports/RunReportViewer"), "RunReportViewer">>(
  loadReportViewer,
  "RunReportViewer",
);

/** Starts loading the signed-in shell while the browser is idle, so the first page after
 *  signing in draws without a loading frame. */
export function preloadShellWhenIdle(): () => void {
  const start = () => void loadShellLayout().catch(() => {});
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(start, { timeout: 2000 });
    return () => window.cancelIdleCallback(id);
  }
  const id = window.setTimeout(start, 0);
  return () => window.clearTimeout(id);
}
