// The headless shell itself, through its bridge: commands reach the real dispatcher and state,
// built-ins follow the window table, events reach every listening window in order, and the
// bridge refuses a wrong token, another origin and a page without the token.
import { createServer } from "node:http";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { setUpRig } from "./rig";

const rig = setUpRig();

/** Runs `fn(bridge, arg)` in the page and settles its promise into {ok, value} / {ok, error}. */
const settle = (page: Page, fn: string, arg: unknown = null) =>
  page.evaluate(
    `(${fn})(window.__NUVAK__, ${JSON.stringify(arg)}).then(
       (value) => ({ ok: true, value: value === undefined ? null : value }),
       (error) => ({ ok: false, error }))`,
  );

describe("the headless shell's bridge", () => {
  it("takes commands to the real dispatcher and state, with the dispatcher's own errors", async () => {
    const page = await rig.open("/e2e/blank.html");
    const cases: [string, unknown][] = [
      ["(s) => s.invoke('config_set', { key: 'automations', value: { b: 1, a: 2 } })", { ok: true, value: null }],
      ["(s) => s.invoke('config_get', { key: 'automations' })", { ok: true, value: { a: 2, b: 1 } }],
      ["(s) => s.invoke('no_such_command', {})", { ok: false, error: "Command no_such_command not found" }],
      [
        "(s) => s.invoke('config_get', {})",
        {
          ok: false,
          error: "invalid args `key` for command `config_get`: command config_get missing required key key",
        },
      ],
      ["(s) => s.app.getVersion()", { ok: true, value: "0.8.3" }],
      ["(s) => s.window.getByLabel('main')", { ok: true, value: true }],
      ["(s) => s.window.getByLabel('nobody')", { ok: true, value: false }],
      [
        "(s) => s.window.create('report-x', { url: 'https://127.0.0.1:9/' })",
        { ok: false, error: "window address `https://127.0.0.1:9/` is not inside the application" },
      ],
    ];
    for (const [call, expected] of cases) expect(await settle(page, call), call).toEqual(expected);
    expect(rig.readJson(rig.app("config.json")).automations).toEqual({ a: 2, b: 1 });
  });

  it("lets a window outside the table call commands but no built-in", async () => {
    await rig.invoke("config_set", { key: "automations", value: { a: 1 } });
    const page = await rig.open("/e2e/blank.html", { label: "foo" });
    expect(await settle(page, "(s) => s.app.getVersion()")).toEqual({
      ok: false,
      error: "app.version not allowed for window foo",
    });
    expect(await settle(page, "(s) => s.invoke('config_get', { key: 'automations' })")).toEqual({
      ok: true,
      value: { a: 1 },
    });
  });

  it("delivers events to every listening window in order and announces a closed window", async () => {
    const main = await rig.open("/e2e/blank.html");
    const listenTicks =
      "(s) => s.listen('test:tick', (e) => (window.__ticks = [...(window.__ticks || []), e.payload]))";
    await settle(main, "(s) => s.listen('nuvak://window-destroyed', (e) => (window.__destroyed = e.payload.label))");
    await settle(main, listenTicks);
    await settle(main, "(s) => s.window.create('report-r1', { url: 'e2e/blank.html?reportRun=r1', title: 'Rapor' })");
    expect(await settle(main, "(s) => s.window.create('report-r1', { url: '/e2e/blank.html' })")).toEqual({
      ok: false,
      error: "a window with label `report-r1` already exists",
    });
    const report = await rig.window("report-r1");
    expect(new URL(report.url()).searchParams.get("reportRun")).toBe("r1");
    await report.waitForFunction(() => window.__NUVAK__?.window.label === "report-r1");
    await settle(report, listenTicks);
    for (let i = 0; i < 20; i++) await main.evaluate((n) => window.__NUVAK__!.emit("test:tick", n), i);
    const inOrder = [...Array(20).keys()];
    for (const page of [main, report]) {
      await page.waitForFunction(() => ((window as unknown as { __ticks?: number[] }).__ticks ?? []).length >= 20);
      expect(await page.evaluate(() => (window as unknown as { __ticks: number[] }).__ticks)).toEqual(inOrder);
    }
    expect(await settle(main, "(s) => s.window.close('report-r1')")).toEqual({ ok: true, value: null });
    await main.waitForFunction(() => (window as unknown as { __destroyed?: string }).__destroyed === "report-r1");
    expect(await settle(main, "(s) => s.window.getByLabel('report-r1')")).toEqual({ ok: true, value: false });
  });

  it("turns the close button into a request to a listening page, closing it anyway after the grace", async () => {
    const main = await rig.open("/e2e/blank.html");
    await settle(
      main,
      "(s) => s.listen('nuvak://window-destroyed', (e) => (window.__gone = [...(window.__gone || []), e.payload.label]))",
    );
    await settle(
      main,
      "(s) => s.listen('test:saved', (e) => (window.__saved = [...(window.__saved || []), e.payload]))",
    );
    const gone = (label: string) =>
      main.waitForFunction((l) => ((window as unknown as { __gone?: string[] }).__gone ?? []).includes(l), label);
    const open = async (label: string) => {
      await settle(main, `(s) => s.window.create('${label}', { url: 'e2e/blank.html', title: 'Rapor' })`);
      const page = await rig.window(label);
      await page.waitForFunction((l) => window.__NUVAK__?.window.label === l, label);
      return page;
    };

    // Not listening: the window closes at once.
    await open("report-plain");
    await rig.pressCloseButton("report-plain");
    await gone("report-plain");

    // Listening: the page saves, then closes itself; the shell does not close it first.
    const saver = await open("report-saver");
    await settle(
      saver,
      `(s) => s.listen('nuvak://close-requested', async (e) => {
         await s.emit('test:saved', e.payload.label);
         await s.window.close(s.window.label);
       })`,
    );
    await rig.pressCloseButton("report-saver");
    await gone("report-saver");
    expect(await main.evaluate(() => (window as unknown as { __saved?: string[] }).__saved)).toEqual(["report-saver"]);

    // Listening but never closing: asked once for two presses, closed by the shell after 5 s.
    const silent = await open("report-silent");
    await settle(
      silent,
      "(s) => s.listen('nuvak://close-requested', (e) => (window.__asked = (window.__asked || 0) + 1))",
    );
    const pressed = Date.now();
    await rig.pressCloseButton("report-silent");
    await rig.pressCloseButton("report-silent");
    await silent.waitForFunction(() => (window as unknown as { __asked?: number }).__asked === 1);
    await gone("report-silent");
    expect(Date.now() - pressed).toBeGreaterThanOrEqual(4500);
    expect(await settle(main, "(s) => s.window.list()")).toEqual({ ok: true, value: ["main"] });
  });

  it("refuses a wrong token, another origin and a page without the token", async () => {
    rig.allowProblem("console", /WebSocket connection to .* failed/);
    const wrong = await rig.context.newPage();
    await wrong.goto(`${rig.native.origin}/e2e/blank.html?nuvak-token=${"0".repeat(48)}&nuvak-label=main`);
    expect(await settle(wrong, "(s) => s.invoke('config_get', { key: 'automations' })")).toEqual({
      ok: false,
      error: "the connection to the application is closed",
    });

    // Another local page that learnt the token still cannot connect: its Origin is not ours.
    const foreign = createServer((_, res) => res.end("<!doctype html><title>other</title>"));
    await new Promise<void>((r) => foreign.listen(0, "127.0.0.1", r));
    try {
      const other = await rig.context.newPage();
      const address = foreign.address() as { port: number };
      await other.goto(`http://127.0.0.1:${address.port}/`);
      const outcome = await other.evaluate(
        (url) =>
          new Promise((resolve) => {
            const ws = new WebSocket(url);
            ws.onopen = () => resolve("open");
            ws.onclose = () => resolve("closed");
          }),
        `${rig.native.origin.replace("http:", "ws:")}/ipc?label=main&token=${rig.native.token}`,
      );
      expect(outcome).toBe("closed");
    } finally {
      foreign.close();
    }

    const plain = await rig.context.newPage();
    await plain.goto(`${rig.native.origin}/e2e/blank.html`);
    expect(await plain.evaluate(() => typeof window.__NUVAK__)).toBe("undefined");
  });
});
