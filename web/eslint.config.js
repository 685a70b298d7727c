// ESLint over the web interface and the Node stand-ins (engine/, testing/). Run from the
// repository root with this file as --config (see scripts/lint.mjs), so every folder is inside
// the base path.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { fileURLToPath } from "node:url";
import { layersPlugin, readLayers } from "./scripts/layers.mjs";
import { moduleStatePlugin } from "./scripts/moduleState.mjs";

const SRC = fileURLToPath(new URL("./src", import.meta.url));
const FLOORS = readLayers(fileURLToPath(new URL("./README.md", import.meta.url)));

// The design's own snake_case names (the names it gives in its text); every other module-level
// name is camelCase (PascalCase for components and types, UPPER_CASE for constants).
const DESIGN_NAMES = [
  "backup_needed",
  "build_sections",
  "build_trigger_meta",
  "cloud_error_message",
  "cloud_request",
  "collect_client_state",
  "consultation_status_label",
  "consultation_tracking_status",
  "decide_key_bootstrap",
  "dispatch_alarm_notification",
  "ensure_key_backup",
  "error_class",
  "evaluate_password",
  "find_module",
  "flush_ui_log",
  "flush_usage_queue",
  "format_console_args",
  "hbys_session_summary",
  "install_catalog_package",
  "install_ui_log_bridge",
  "invoke_logged",
  "invoke_or_null",
  "is_hidden_for_user",
  "is_session_rejection",
  "key_unavailable_texts",
  "list_modules",
  "listen_event",
  "merge_run_rows",
  "module_registry",
  "page_title",
  "provision_and_backup",
  "refresh_tokens",
  "request_settings_tab",
  "retry_backup_status",
  "run_automation_id",
  "run_key_bootstrap",
  "start_usage_upload",
  "title_from_id",
  "tool_visibility",
  "ui_log",
  "ui_logger",
  "upload_key_backup",
];
// An underscore between letters or digits, in a name that is not all capitals.
const SNAKE = "[id.name=/[A-Za-z0-9]_[A-Za-z0-9]/]:not([id.name=/^[A-Z0-9_]+$/])";
const NOT_DESIGN = `:not([id.name=/^(${DESIGN_NAMES.join("|")})$/])`;
const CAMEL_CASE = "Module-level names are camelCase; only the design's own names keep their snake_case.";
const MODULE_LEVEL = ["Program >", "Program > ExportNamedDeclaration >", "Program > ExportDefaultDeclaration >"];
const NAMING = MODULE_LEVEL.flatMap((at) =>
  [`${at} FunctionDeclaration`, `${at} ClassDeclaration`, `${at} VariableDeclaration > VariableDeclarator`].map(
    (node) => ({ selector: `${node}${SNAKE}${NOT_DESIGN}`, message: CAMEL_CASE }),
  ),
);

// Flow state (timers, counters, calls in flight, who waits) lives in stores, where the one reset
// reaches it; a module keeps no variable of its own, nor a const container a function changes
// (scripts/moduleState.mjs), but the page's one-shot boot state named here,
// by file.
const BOOT_STATE = { "web/src/boot.ts": ["answered", "started"] };
const MODULE_LET = "A module keeps no variable of its own: flow state lives in a store, which the one reset() reaches.";
// The const containers a function may change, by file: memo tables of pure functions (what they
// hold follows from the key alone, so a reset would have nothing to clear) and the timers the
// session store's tests replace.
const MODULE_TABLES = {
  "web/src/lib/turkish.ts": ["folded", "compiled", "parsed"],
  "web/src/visit-report/trend.ts": ["named"],
  "web/src/shell/adapter.ts": ["adapters"],
  "web/src/cloud/sessionStore.ts": ["timers"],
};
function noModuleLet(allowed = []) {
  const except = allowed.length === 0 ? "" : `:not([id.name=/^(${allowed.join("|")})$/])`;
  return ["Program >", "Program > ExportNamedDeclaration >"].map((at) => ({
    selector: `${at} VariableDeclaration[kind=/^(let|var)$/] > VariableDeclarator${except}`,
    message: MODULE_LET,
  }));
}

export default tseslint.config(
  { ignores: ["**/node_modules/**", "**/dist/**", "**/dist-e2e/**", "**/dist-bench/**", "build/**", "artifacts/**"] },
  {
    files: ["**/*.{js,mjs,cjs}"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node } },
    rules: { "no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }] },
  },
  {
    // A script that also runs in a page.
    files: ["web/test/fakeBridge.js"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ["web/**/*.{ts,tsx}"],
    extends: [...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["web/src/**/*.{ts,tsx}"],
    plugins: { "module-state": moduleStatePlugin },
    rules: {
      "no-restricted-syntax": ["error", ...NAMING, ...noModuleLet()],
      "module-state/no-mutated-const": "error",
    },
  },
  ...Object.entries(BOOT_STATE).map(([file, names]) => ({
    files: [file],
    rules: { "no-restricted-syntax": ["error", ...NAMING, ...noModuleLet(names)] },
  })),
  ...Object.entries(MODULE_TABLES).map(([file, names]) => ({
    files: [file],
    rules: { "module-state/no-mutated-const": ["error", { allowed: names }] },
  })),
  {
    // A test file's own fixtures may change between its tests.
    files: ["web/src/**/*.test.{ts,tsx}"],
    rules: { "no-restricted-syntax": ["error", ...NAMING], "module-state/no-mutated-const": "off" },
  },
  {
    // The layer order of web/README.md: a unit imports only from the floors below it. Tests may
    // drive any floor.
    files: ["web/src/**/*.{ts,tsx}"],
    ignores: ["web/**/*.test.{ts,tsx}"],
    plugins: { layers: layersPlugin },
    rules: { "layers/no-upward-import": ["error", { src: SRC, floors: FLOORS }] },
  },
  {
    // Tests and their support read JSON of any shape.
    files: ["web/e2e/**", "web/test/**", "web/**/*.test.{ts,tsx}"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
