// The web's event table against the native one: the names the native side declares in
// src/core/events.hpp are exactly the names typed here, each once. And the table is what
// listeners compile against: a name or payload it does not give is a type error.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { eventNames } from "./events";

const NATIVE = readFileSync(resolve(import.meta.dirname, "../../../src/core/events.hpp"), "utf8");

/** The quoted names of the header's `inline constexpr std::string_view k… = "…";` lines. */
function nativeNames(header: string): string[] {
  const declared = /inline constexpr std::string_view k\w+\s*=\s*"([^"]+)";/g;
  return [...header.matchAll(declared)].map((m) => m[1]);
}

/** The constants the header's kAll list names. */
function nativeListed(header: string): string[] {
  const list = /kAll = \{([^}]*)\}/.exec(header);
  return list ? [...list[1].matchAll(/k\w+/g)].map((m) => m[0]) : [];
}

describe("the event table", () => {
  it("names on the web exactly the native names", () => {
    const native = nativeNames(NATIVE);
    expect(native.length).toBeGreaterThan(0);
    expect([...eventNames].sort()).toEqual([...native].sort());
  });

  it("lists each name once on both sides, and every native constant in kAll", () => {
    expect(new Set(eventNames).size).toBe(eventNames.length);
    const constants = [...NATIVE.matchAll(/inline constexpr std::string_view (k\w+)\s*=/g)].map((m) => m[1]);
    expect([...nativeListed(NATIVE)].sort()).toEqual([...constants].sort());
    expect(new Set(nativeNames(NATIVE)).size).toBe(constants.length);
  });
});

/** Type-checks each snippet as a module beside this file; answers each one's error messages. */
function compile(snippets: string[]): string[][] {
  const dir = import.meta.dirname;
  const config = ts.getParsedCommandLineOfConfigFile(
    resolve(dir, "../../tsconfig.json"),
    {},
    {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: (d) => {
        throw new Error(ts.flattenDiagnosticMessageText(d.messageText, "\n"));
      },
    },
  )!;
  const HEAD = [
    'import { listen_event, shell } from "./adapter";',
    'import { engineEvents, events } from "./events";',
    'import { useShellEvent } from "./useShellEvent";',
    'import type { ConsultationView } from "./payloads";',
    "void engineEvents; void events; void listen_event; void shell; void useShellEvent;",
    "export type Probe = ConsultationView;",
  ].join("\n");
  const files = new Map(snippets.map((body, i) => [resolve(dir, `probe${i}.ts`), HEAD + "\n" + body + "\n"]));
  const host = ts.createCompilerHost(config.options);
  const { getSourceFile, fileExists, readFile } = host;
  host.fileExists = (f) => files.has(f) || fileExists(f);
  host.readFile = (f) => files.get(f) ?? readFile(f);
  host.getSourceFile = (f, lang, ...rest) =>
    files.has(f) ? ts.createSourceFile(f, files.get(f)!, lang) : getSourceFile(f, lang, ...rest);
  const program = ts.createProgram({ rootNames: [...files.keys()], options: config.options, host });
  return [...files.keys()].map((f) =>
    ts
      .getPreEmitDiagnostics(program, program.getSourceFile(f))
      .map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n")),
  );
}

describe("listeners against the table", () => {
  const cases: [string, string, RegExp | null][] = [
    [
      "a table name hands its payload type",
      "void listen_event(events.consultationUpdated, (items) => { const n: number = items.length; void n; });",
      null,
    ],
    [
      "an engine family name is typed too",
      "void listen_event(engineEvents.automationProgress, (p) => void p?.percent);",
      null,
    ],
    ["the hook takes the same names", "useShellEvent(events.alarmState, (s) => void s.active);", null],
    ["a misspelt name", 'void listen_event("consultation:udpated", () => {});', /"consultation:udpated"/],
    [
      "a misspelt engine name",
      'void listen_event("sidecar:automation_progres", () => {});',
      /"sidecar:automation_progres"/,
    ],
    ["a misspelt name in the hook", 'useShellEvent("alarm:stat", () => {});', /"alarm:stat"/],
    [
      "a name outside the table on the raw listen",
      'void shell.listen("consultation:new", () => {});',
      /"consultation:new"/,
    ],
    [
      "a handler expecting another payload",
      "void listen_event(events.alarmState, (p: ConsultationView[]) => void p);",
      /ConsultationView\[\]/,
    ],
    ["an emitted payload of another shape", "void shell.emit(events.usageQueued, { n: 1 });", /not assignable/],
  ];

  it("compiles exactly the names and payloads the table gives", () => {
    const results = compile(cases.map(([, body]) => body));
    cases.forEach(([name, , error], i) => {
      if (error === null) expect(results[i], name).toEqual([]);
      else expect(results[i].join("\n"), name).toMatch(error);
    });
  }, 60_000);
});
