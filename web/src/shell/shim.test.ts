// The shell's own page script (the one every window gets) against the TypeScript contract: the
// frozen object it installs has exactly the members the contract describes, and a command
// carries the command name and its arguments, nothing more.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { BRIDGE_SHAPE, shapeOf, type NuvakBridge } from "./contract";

const SHIM = readFileSync(resolve(import.meta.dirname, "../../../src/shell/shim.js"), "utf8");

type Installed = { __NUVAK__: NuvakBridge; webkit: unknown };

/** Runs the shim as the webview does, in a window of its own, over a message handler that
 *  records what it is sent. */
function install(): { bridge: NuvakBridge; target: Installed; sent: unknown[] } {
  const sent: unknown[] = [];
  const target = {
    webkit: {
      messageHandlers: {
        nuvak: {
          postMessage: (text: string) => {
            sent.push(JSON.parse(text));
            return Promise.resolve(JSON.stringify({ ok: true, value: null }));
          },
        },
      },
    },
  } as Installed;
  new Function("window", SHIM)(target);
  return { bridge: target.__NUVAK__, target, sent };
}

describe("the page shim", () => {
  it("installs a frozen object with exactly the contract's members", () => {
    const { bridge, target } = install();
    expect(shapeOf(bridge)).toEqual(BRIDGE_SHAPE);
    for (const part of [bridge, bridge.window, bridge.app, bridge.dialog, bridge.path])
      expect(Object.isFrozen(part)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(target, "__NUVAK__")).toMatchObject({
      writable: false,
      configurable: false,
    });
  });

  it("sends a command's name and arguments only", async () => {
    const { bridge, sent } = install();
    const invoke = bridge.invoke as (cmd: string, args: object, extra?: object) => Promise<unknown>;
    await invoke("run_list", { a: 1 }, { timeoutMs: 5 });
    await invoke("run_list", undefined as unknown as object);
    expect(sent).toEqual([
      { id: 1, t: "invoke", cmd: "run_list", args: { a: 1 } },
      { id: 2, t: "invoke", cmd: "run_list", args: {} },
    ]);
  });
});
