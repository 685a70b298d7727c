import type { NuvakBridge } from "../src/shell/contract";

export type FakeOutcome = { value: unknown } | { error: unknown };

export interface FakeScenario {
  label?: string;
  version?: string | null;
  commands?: Record<string, FakeOutcome>;
  windows?: string[];
}

export interface FakeCall {
  cmd: string;
  args: any;
}

export interface FakeControl {
  bridge: NuvakBridge;
  calls: FakeCall[];
  emitted: { event: string; payload: unknown }[];
  windows: Map<string, unknown>;
  callsOf(cmd: string): FakeCall[];
  respond(cmd: string, outcome: FakeOutcome): void;
  handle(cmd: string, fn: (args: any) => unknown): void;
  defer(cmd: string): { resolve(v: unknown): void; reject(e: unknown): void };
  fire(event: string, payload: unknown): void;
  fireText(event: string, text: string): void;
  listenerCount(event: string): number;
}

export function installFakeBridge(scenario?: FakeScenario): FakeControl;
