// The exported file around the captured page: head with its policy, one style, one script.
import EXPORT_CSS from "./exportPage.css?raw";
import PAGE_SCRIPT from "./exportPage.js?raw";

export { EXPORT_CSS, PAGE_SCRIPT };

export const EXPORT_CSP =
  "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** ":root {" with one "  --name: value;" line per variable and "}"; nothing without variables. */
export function themeBlock(vars: readonly (readonly [string, string])[]): string {
  if (vars.length === 0) return "";
  return [":root {", ...vars.map(([n, v]) => `  ${n}: ${v};`), "}"].join("\n");
}

// Markup inside a style or script element ends at its closing tag, whatever the context.
const keepInside = (s: string, tag: string) => s.replace(new RegExp(`</(${tag})`, "gi"), "<\\/$1");

export function composeDocument(p: {
  title: string;
  markup: string;
  themeVars: readonly (readonly [string, string])[];
  rules: readonly string[];
}): string {
  const style = [themeBlock(p.themeVars), ...p.rules, EXPORT_CSS].filter((s) => s !== "").join("\n");
  return [
    "<!DOCTYPE html>",
    '<html lang="tr">',
    "<head>",
    '<meta charset="UTF-8">',
    `<meta http-equiv="Content-Security-Policy" content="${EXPORT_CSP}">`,
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '<meta name="generator" content="Nuvak">',
    `<title>${escapeText(p.title)}</title>`,
    `<style>\n${keepInside(style, "style")}\n</style>`,
    "</head>",
    "<body>",
    p.markup,
    `<script>\n${keepInside(PAGE_SCRIPT, "script")}\n</script>`,
    "</body>",
    "</html>",
  ].join("\n");
}

/** The text of every rule of every style sheet this document can read. */
export function stylesheetRules(doc: Document = document): string[] {
  const out: string[] = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue; // a sheet whose rules cannot be read is skipped
    }
    for (const r of Array.from(rules)) out.push(r.cssText);
  }
  return out;
}

/** Every custom property of the document element with a value. Engines differ in whether the
 *  computed style lists custom properties, so the names the style sheets declare are read too. */
export function themeVariables(doc: Document = document): [string, string][] {
  const root = doc.documentElement;
  const cs = getComputedStyle(root);
  const names: string[] = [];
  for (let i = 0; i < cs.length; i++) {
    const n = cs.item(i);
    if (n.startsWith("--") && !names.includes(n)) names.push(n);
  }
  for (const rule of stylesheetRules(doc)) {
    for (const m of rule.matchAll(/(--[A-Za-z0-9_-]+)\s*:/g)) if (!names.includes(m[1]!)) names.push(m[1]!);
  }
  const out: [string, string][] = [];
  for (const n of names) {
    const v = cs.getPropertyValue(n).trim();
    if (v) out.push([n, v]);
  }
  return out;
}
