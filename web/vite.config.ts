import { defineConfig } from "vitest/config";
import { runnerImport, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { createHash } from "node:crypto";
import { availableParallelism } from "node:os";
import { resolve } from "node:path";
import { firstScript } from "./src/app/firstFrame.ts";
import { APP_SCRIPT_META } from "./src/lib/appScript.ts";

// End-to-end files run side by side, at most four at once. A running file drives one Chromium
// and one native side at a time (about two cores) on a stand-in cloud and build of its own
// (e2e/globalSetup.ts makes one pair per worker).
const E2E_WORKERS = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));

// The main window's first frame in the built index.html: the loading view's markup in #root, the
// sign-in screen's beside it for the entry to put up when nobody is signed in, and, ahead of the
// stylesheet, the page's first script: it applies the stored theme and sends the start's two
// questions (the socket of the bridge is being opened meanwhile). The first paint needs no module
// script; the app takes the markup over when its script has run.
function firstFrame(): Plugin {
  const boot = firstScript();
  const bootFile = `assets/boot-${createHash("sha256").update(boot).digest("hex").slice(0, 8)}.js`;
  return {
    name: "nuvak-first-frame",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      async handler(html, ctx) {
        if (ctx.path !== "/index.html") return html;
        const { module: prerender } = await runnerImport<typeof import("./src/app/prerender")>(
          resolve(import.meta.dirname, "src/app/prerender.ts"),
          { configFile: false, root: import.meta.dirname, logLevel: "error" },
        );
        // The app's script is imported only after the first paint. The page names it for the entry,
        // which has it fetched once the start's questions are out (appScript.ts): fetched from the
        // start, it held back the entry's own script and the answers on their way.
        const chunks = Object.values(ctx.bundle ?? {});
        const app = chunks.find((c) => c.type === "chunk" && c.facadeModuleId?.endsWith("/src/main.tsx"));
        if (!app) throw new Error("the build has no chunk of src/main.tsx");
        // The entry runs as soon as it has arrived, not after the markup is read: the first
        // script holds the parser meanwhile, and what the entry does need not wait for it.
        const entryTags = html.match(/<script type="module" crossorigin src="[^"]+">/g) ?? [];
        if (entryTags.length !== 1) throw new Error("index.html should load one module script, the entry");
        return prerender.withFirstFrames(
          html.replace(
            entryTags[0],
            // The first script ahead of the style sheet: a script after one would wait for it.
            // The app script's name ahead of the entry, which may run before the rest is read.
            `<meta name="${APP_SCRIPT_META}" content="/${app.fileName}">\n    <script src="/${bootFile}"></script>\n    ` +
              entryTags[0].replace("<script ", "<script async "),
          ),
        );
      },
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: bootFile, source: boot });
    },
  };
}

// The native shell embeds dist/ and serves it under a content security policy that allows
// scripts and styles only from the application's own origin, so nothing is inlined.
export default defineConfig(({ mode }) => {
  const e2e = mode === "e2e";
  // The browser benchmarks' pages alone (bench/*.mjs build and serve them).
  const bench = mode === "bench";
  // The end-to-end build adds harness pages that mount shared components, the cloud session and
  // the visit report on their own, and a blank page for the test driver. Only nuvak-headless
  // serves this build, behind its test-only --test-pages switch; the embedded dist/ holds none.
  const input: Record<string, string> = { index: resolve(import.meta.dirname, "index.html") };
  if (bench) {
    delete input.index;
    input["visit-report"] = resolve(import.meta.dirname, "bench/visit-report.html");
    input.wallet = resolve(import.meta.dirname, "bench/wallet.html");
    input.automations = resolve(import.meta.dirname, "bench/automations.html");
    input.consultation = resolve(import.meta.dirname, "bench/consultation.html");
    input["capture-notes"] = resolve(import.meta.dirname, "bench/capture-notes.html");
    input.export = resolve(import.meta.dirname, "bench/export.html");
  }
  if (e2e) {
    input.harness = resolve(import.meta.dirname, "e2e/harness.html");
    input.cloud = resolve(import.meta.dirname, "e2e/cloud.html");
    input.blank = resolve(import.meta.dirname, "e2e/blank.html");
    input["visit-report"] = resolve(import.meta.dirname, "e2e/visit-report.html");
    input["note-editor"] = resolve(import.meta.dirname, "e2e/note-editor.html");
  }
  return {
    plugins: [react(), tailwindcss(), firstFrame()],
    base: "/",
    build: {
      outDir: e2e ? "dist-e2e" : bench ? "dist-bench" : "dist",
      emptyOutDir: true,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rollupOptions: { input },
    },
    test: {
      projects: [
        {
          extends: true,
          test: {
            name: "unit",
            environment: "jsdom",
            include: ["src/**/*.test.{ts,tsx}", "test/**/*.test.{ts,tsx}"],
            setupFiles: ["test/setup.ts"],
            // The alarm sounds are made before any test imports their catalogue.
            globalSetup: ["test/globalSetup.ts"],
            restoreMocks: true,
            // The build's cloud address: local builds take `make run`'s stand-in (127.0.0.1:8787),
            // which may well be running on the machine and would answer a unit's start. Units get
            // a port nothing listens on (below 1024, no service), so an address with no server
            // stays one.
            env: { VITE_NUVAK_CLOUD_URL: "http://127.0.0.1:9" },
            // Screen tests drive real components through many renders; on a machine busy with
            // native builds one can take several seconds without anything being wrong.
            testTimeout: 60_000,
            // A file's first hook may transform a whole screen's imports: seconds alone on a
            // busy two-processor machine.
            hookTimeout: 60_000,
          },
        },
        {
          extends: true,
          test: {
            name: "e2e",
            environment: "node",
            include: ["e2e/**/*.e2e.test.ts"],
            globalSetup: ["e2e/globalSetup.ts"],
            // A limit bounds only a failure: the longest walks (an export read back in a second
            // page) take most of a minute on a two-processor machine busy with the native checks.
            testTimeout: 180_000,
            hookTimeout: 120_000,
            // A poll returns as soon as its condition holds; its limit only bounds a failure, and
            // on a loaded machine the native side's key work alone can pass the default second.
            expect: { poll: { timeout: 30_000 } },
            maxWorkers: E2E_WORKERS,
          },
        },
      ],
    },
  };
});
