// The web's own lint rules, run through the project's ESLint configuration on planted files: the
// layer order of README.md (an import running up or sideways fails), no module-level variable
// outside the boot state nor a module-level container a function changes (also through another
// name, a member taken out of it, or a helper it is handed to), camelCase module-level names.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { ESLint } from "eslint";
import { afterAll, describe, expect, it } from "vitest";
import { readLayers } from "../scripts/layers.mjs";

const ROOT = resolve(import.meta.dirname, "../..");
const eslint = new ESLint({ cwd: ROOT, overrideConfigFile: "web/eslint.config.js" });

const OWN_RULES = ["layers/no-upward-import", "no-restricted-syntax", "module-state/no-mutated-const"];

/** The messages of our own rules for `code` as the file `path` (from the repository root). */
async function lint(path: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: resolve(ROOT, path) });
  return result.messages.filter((m) => OWN_RULES.includes(m.ruleId ?? "")).map((m) => m.message);
}

describe("the layer order", () => {
  const cases: [string, string, string, RegExp | null][] = [
    [
      "a feature imports a lower floor",
      "web/src/account/x.ts",
      'export { cloud_request } from "../cloud/client";',
      null,
    ],
    ["a file imports its own folder", "web/src/lib/x.ts", 'export { shell } from "./ipc";', null],
    [
      "a helper imports a feature above it",
      "web/src/lib/x.ts",
      'export { intervalText } from "../consultation/format";',
      /lib\/ \(floor 2\) imports consultation\/ \(floor 7\)/,
    ],
    [
      "a type-only import runs up",
      "web/src/shell/x.ts",
      'import type { UpdateInfo } from "../updates/updaterStore";\nexport type X = UpdateInfo;',
      /shell\/ \(floor 1\) imports updates\//,
    ],
    [
      "a lazy import of the frame",
      "web/src/lib/x.ts",
      'export const load = () => import("../app/gate");',
      /lib\/ \(floor 2\) imports app\/ \(floor 10\)/,
    ],
    [
      "a folder imports another on its own floor",
      "web/src/wallet/x.ts",
      'export { KEY_BACKUP_VERSION } from "../keys/backup";',
      /wallet\/ \(floor 4\) imports keys\/ \(floor 4\)/,
    ],
    [
      "a nested file imports up",
      "web/src/alarms/rules/x.ts",
      'export { ALARM_SLOTS } from "../../app/modulePages";',
      /alarms\/ \(floor 8\) imports app\//,
    ],
    [
      "a nested file imports its own folder by name",
      "web/src/alarms/rules/x.ts",
      'export type { Rule } from "../types";',
      null,
    ],
    [
      "a folder no floor names",
      "web/src/newfeature/x.ts",
      'export { shell } from "../shell/adapter";',
      /newfeature has no floor/,
    ],
    ["a test drives any floor", "web/src/lib/x.test.ts", 'export { ALARM_SLOTS } from "../app/modulePages";', null],
  ];

  it.each(cases)("%s", async (_name, path, code, expected) => {
    const messages = await lint(path, code);
    if (expected === null) expect(messages).toEqual([]);
    else expect(messages.join("\n")).toMatch(expected);
  });

  describe("as README.md writes it", () => {
    const dir = mkdtempSync(join(tmpdir(), "layers-"));
    afterAll(() => rmSync(dir, { recursive: true, force: true }));
    const readme = (text: string) => {
      const file = join(dir, "README.md");
      writeFileSync(file, text);
      return file;
    };

    it("reads the floors lowest first, up to the next section", () => {
      const file = readme(
        "# W\n\n## Layers\n\n1. `types/`, `lib/` — helpers\n2. `main.tsx` — the app\n\n## Other\n\n3. `x/`\n",
      );
      expect(readLayers(file)).toEqual([["types", "lib"], ["main"]]);
    });

    it.each([
      ["no section", "# W\n"],
      ["numbers out of order", "## Layers\n\n1. `a/`\n3. `b/`\n"],
      ["a floor without a folder", "## Layers\n\n1. nothing here\n"],
    ])("refuses %s", (_name, text) => {
      expect(() => readLayers(readme(text))).toThrow();
    });
  });
});

describe("module-level state and names", () => {
  const cases: [string, string, string, RegExp | null][] = [
    [
      "a module-level let",
      "web/src/lib/x.ts",
      "let count = 0;\nexport const next = () => ++count;",
      /keeps no variable/,
    ],
    [
      "an exported let",
      "web/src/cloud/x.ts",
      "export let current: string | null = null;\nexport const set = (v: string) => (current = v);",
      /keeps no variable/,
    ],
    [
      "a let inside a function",
      "web/src/lib/x.ts",
      "export function f() {\n  let n = 0;\n  n += 1;\n  return n;\n}",
      null,
    ],
    [
      "the entry's boot state",
      "web/src/boot.ts",
      "let started = false;\nexport const start = () => (started = true);",
      null,
    ],
    [
      "another variable in the entry",
      "web/src/boot.ts",
      "let other = false;\nexport const start = () => (other = true);",
      /keeps no variable/,
    ],
    ["a test file's own fixtures", "web/src/lib/x.test.ts", "let fake = 0;\nfake += 1;\nexport {};", null],
    [
      "a module-level Map a function fills",
      "web/src/lib/x.ts",
      "const seen = new Map<string, number>();\nexport function note(k: string) {\n  seen.set(k, 1);\n}",
      /seen is module state/,
    ],
    [
      "a module-level array an arrow pushes onto",
      "web/src/cloud/x.ts",
      "const waiting: string[] = [];\nexport const wait = (id: string) => waiting.push(id);",
      /waiting is module state/,
    ],
    [
      "a module-level object a function counts in",
      "web/src/lib/x.ts",
      "const flow = { tries: { n: 0 } };\nexport function retry() {\n  flow.tries.n++;\n}",
      /flow is module state/,
    ],
    [
      "a module-level object written by key",
      "web/src/lib/x.ts",
      'const byId = {} as Record<string, number>;\nexport function put(k: string) {\n  byId[k] = 1;\n  delete byId["old"];\n}',
      /byId is module state/,
    ],
    [
      "Object.assign into a module-level object",
      "web/src/lib/x.ts",
      "const env = { base: '' };\nexport function point(base: string) {\n  Object.assign(env, { base });\n}",
      /env is module state/,
    ],
    [
      "an exported Set a function clears",
      "web/src/lib/x.ts",
      "export const open = new Set<string>();\nexport function closeAll() {\n  open.clear();\n}",
      /open is module state/,
    ],
    [
      "another name for a module-level array a function pushes onto",
      "web/src/lib/x.ts",
      "const waiting: string[] = [];\nexport function wait(id: string) {\n  const list = waiting;\n  list.push(id);\n}",
      /waiting is module state/,
    ],
    [
      "a member taken out of a module-level object and changed",
      "web/src/lib/x.ts",
      "const flow = { items: [] as string[] };\nexport function add(i: string) {\n  const { items } = flow;\n  items.push(i);\n}",
      /flow is module state/,
    ],
    [
      "a module-level Set handed to a helper that changes it",
      "web/src/lib/x.ts",
      "const seen = new Set<string>();\nfunction remember(set: Set<string>, k: string) {\n  set.add(k);\n}\nexport const note = (k: string) => remember(seen, k);",
      /seen is module state/,
    ],
    [
      "a module-level Set handed to a helper that only reads it",
      "web/src/lib/x.ts",
      'const names = new Set(["a"]);\nfunction known(set: Set<string>, k: string) {\n  return set.has(k);\n}\nexport const isKnown = (k: string) => known(names, k);',
      null,
    ],
    [
      "another name for a module-level array only read",
      "web/src/lib/x.ts",
      'const names = ["a"];\nexport function first() {\n  const list = names;\n  return list[0];\n}',
      null,
    ],
    [
      "a table filled while the module loads",
      "web/src/lib/x.ts",
      'const rank = new Map<string, number>();\nfor (const [i, k] of ["a", "b"].entries()) rank.set(k, i);\nexport const rankOf = (k: string) => rank.get(k);',
      null,
    ],
    [
      "a module-level Map only read",
      "web/src/lib/x.ts",
      'const names = new Map([["a", "A"]]);\nexport function name(k: string) {\n  return names.get(k) ?? [...names.keys()].sort()[0];\n}',
      null,
    ],
    [
      "a function's own array",
      "web/src/lib/x.ts",
      "export function collect() {\n  const out: number[] = [];\n  out.push(1);\n  return out;\n}",
      null,
    ],
    [
      "a memo table the configuration names",
      "web/src/lib/turkish.ts",
      "const folded = new Map<string, string>();\nexport function fold(s: string) {\n  folded.set(s, s);\n  return s;\n}",
      null,
    ],
    [
      "a test file's own table",
      "web/src/lib/x.test.ts",
      "const calls: string[] = [];\nexport const record = (c: string) => calls.push(c);",
      null,
    ],
    ["a snake_case function", "web/src/lib/x.ts", "function read_it() {}\nexport const f = read_it;", /camelCase/],
    ["a snake_case constant", "web/src/lib/x.ts", "export const shell_env = {};", /camelCase/],
    ["an upper-case constant", "web/src/lib/x.ts", "export const MAX_ITEMS = 3;", null],
    ["a design name", "web/src/lib/x.ts", "export function invoke_logged() {}", null],
  ];

  it.each(cases)("%s", async (_name, path, code, expected) => {
    const messages = await lint(path, code);
    if (expected === null) expect(messages).toEqual([]);
    else expect(messages.join("\n")).toMatch(expected);
  });
});
