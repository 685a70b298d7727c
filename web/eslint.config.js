// ESLint over the web interface and the Node stand-ins (engine/, testing/). Run from the
// repository root with this file as --config (see scripts/lint.mjs), so every folder is inside
// the base path.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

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
    // The frame sits on top: it imports the features, and no feature or helper imports it back
    // (a helper that two features share lives in lib/). Tests may still drive the whole frame.
    files: ["web/src/**/*.{ts,tsx}"],
    ignores: ["web/src/app/**", "web/src/main.tsx", "web/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "^(\\.\\./)+app(/|$)",
              message: "app/ is the frame on top of the features; move the shared piece to lib/ or to its feature.",
            },
          ],
        },
      ],
    },
  },
  {
    // Tests and their support read JSON of any shape.
    files: ["web/e2e/**", "web/test/**", "web/**/*.test.{ts,tsx}"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
