// Renders the report page off screen, captures its markup, masks it when asked and composes the
// exported document.
import { createRoot } from "react-dom/client";
import { anonymise } from "./anonymise";
import { composeDocument, stylesheetRules, themeVariables } from "./document";
import { ExportReportPage, PRINT_ROOT_ATTR } from "./ExportReportPage";
import type { ExportRequest } from "./types";

export const NO_VIEW_TEXT = "Rapor görünümü oluşturulamadı.";

// Charts and layout settle within two frames and a short pause.
const SETTLE_MS = 350;
const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export async function produceHtml(request: ExportRequest): Promise<string> {
  const stage = document.createElement("div");
  Object.assign(stage.style, {
    position: "fixed",
    left: "-10000px",
    top: "0",
    width: "1280px",
    pointerEvents: "none",
    opacity: "0",
  });
  document.body.append(stage);
  const root = createRoot(stage);
  try {
    root.render(<ExportReportPage request={request} now={new Date()} />);
    await frame();
    await frame();
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const printRoot = stage.querySelector(`[${PRINT_ROOT_ATTR}]`);
    if (!printRoot) throw new Error(NO_VIEW_TEXT);
    let markup = printRoot.outerHTML;
    if (request.anonymise) markup = anonymise(markup, request.patients);
    return composeDocument({
      title: request.title,
      markup,
      themeVars: themeVariables(),
      rules: stylesheetRules(),
    });
  } finally {
    root.unmount();
    stage.remove();
  }
}
