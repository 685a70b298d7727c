// The web's layer order, as web/README.md writes it under "## Layers", and the ESLint rule that
// holds `src/` to it: a file imports only from the floors below its own (its own folder aside).
// A unit is a folder of src/ or a file at its root (`main.tsx`).
import { readFileSync } from "node:fs";
import path from "node:path";

/** The README's floors, lowest first: [["types", "shell", …], ["lib"], …]. Throws when the
 *  section is missing or its numbers do not run 1, 2, 3, … */
export function readLayers(readme) {
  const text = readFileSync(readme, "utf8");
  const section = /^## Layers\n([\s\S]*?)(?=^## |(?![\s\S]))/m.exec(text);
  if (!section) throw new Error(`${readme}: no "## Layers" section`);
  const floors = [];
  for (const line of section[1].split("\n")) {
    const item = /^(\d+)\. (.*?)(?: — |$)/.exec(line);
    if (!item) continue;
    if (Number(item[1]) !== floors.length + 1) throw new Error(`${readme}: floor ${item[1]} out of order`);
    const units = [...item[2].matchAll(/`([^`]+)`/g)].map((m) => unitName(m[1]));
    if (units.length === 0) throw new Error(`${readme}: floor ${item[1]} names no folder`);
    floors.push(units);
  }
  if (floors.length === 0) throw new Error(`${readme}: "## Layers" lists no floor`);
  return floors;
}

/** "alarms/" → "alarms", "main.tsx" → "main". */
function unitName(written) {
  return written.replace(/\/$/, "").replace(/\.(ts|tsx|js)$/, "");
}

/** The unit of src/ that `file` lies in, or null outside src/. */
function unitOf(src, file) {
  const rel = path.relative(src, file);
  if (rel.startsWith("..") || path.isAbsolute(rel)) return null;
  return unitName(rel.split(path.sep)[0]);
}

/**
 * The rule `layers/no-upward-import`. Options: `{ src, floors }`, where `src` is the absolute src/
 * folder and `floors` as readLayers gives them.
 */
const noUpwardImport = {
  meta: {
    type: "problem",
    schema: [{ type: "object" }],
    messages: {
      up: "{{from}}/ (floor {{fromFloor}}) imports {{to}}/ (floor {{toFloor}}): a unit imports only from the floors below it (web/README.md, Layers). Hand the piece in from above, or move it down.",
      unplaced: "{{unit}} has no floor: place it under Layers in web/README.md.",
    },
  },
  create(context) {
    const { src, floors } = context.options[0];
    const floorOf = new Map(floors.flatMap((units, i) => units.map((u) => [u, i + 1])));
    const file = context.filename;
    const from = unitOf(src, file);
    if (from === null) return {};

    function check(node, source) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = unitOf(src, path.resolve(path.dirname(file), source));
      if (to === null || to === from) return;
      for (const unit of [from, to]) {
        if (!floorOf.has(unit)) {
          context.report({ node, messageId: "unplaced", data: { unit } });
          return;
        }
      }
      const fromFloor = floorOf.get(from);
      const toFloor = floorOf.get(to);
      if (toFloor >= fromFloor) context.report({ node, messageId: "up", data: { from, to, fromFloor, toFloor } });
    }

    const literal = (node) => (node && node.type === "Literal" ? node.value : null);
    return {
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => check(node, literal(node.source)),
      TSImportType: (node) => check(node, literal(node.argument?.literal ?? node.argument)),
    };
  },
};

export const layersPlugin = { rules: { "no-upward-import": noUpwardImport } };
