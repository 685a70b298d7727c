// The headless shell itself, through its bridge: commands reach the real dispatcher and state,
// commands, events and built-ins follow the window tables, events reach every listening window in
// order, and the bridge refuses a wrong token, another origin and a page without the token.
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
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

/** A window the page `opener` creates on `url` under `label`, as the application opens one. */
async function openFrom(opener: Page, label: string, url: string): Promise<Page> {
  expect(
    await settle(opener, "(s, a) => s.window.create(a.label, { url: a.url, title: 'x' })", { label, url }),
  ).toEqual({
    ok: true,
    value: null,
  });
  const page = await rig.window(label);
  await page.waitForFunction((l) => window.__NUVAK__?.window.label === l, label);
  return page;
}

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
    // The page's value is stored as the settings file keeps every value: sorted.
    expect(Object.keys(rig.readJson(rig.app("config.json")).automations)).toEqual(["a", "b"]);
  });

  it("lets a window of no kind call neither commands nor built-ins", async () => {
    const page = await rig.open("/e2e/blank.html", { label: "foo" });
    expect(await settle(page, "(s) => s.app.getVersion()")).toEqual({
      ok: false,
      error: "app.version not allowed for window foo",
    });
    expect(await settle(page, "(s) => s.invoke('config_get', { key: 'automations' })")).toEqual({
      ok: false,
      error: "config_get not allowed for window foo",
    });
  });

  it("refuses the report and capture windows what their screens never use, before it runs", async () => {
    const { user } = await rig.signUp({ email: "pencere@nuvak.test", password: "Pencere-Parola-7" });
    const key = await rig.invoke<string>("crypto_get_master_key", { userId: user.id });
    expect(key).toMatch(/\S/);
    const main = await rig.open("/e2e/blank.html");
    const report = await openFrom(main, "report-r1", "e2e/blank.html?reportRun=r1");
    const capture = await openFrom(main, "capture-preview-c1", "e2e/blank.html?capturePreview=c1");
    const written = join(rig.native.home, "yazildi.txt");
    const notAllowed = (name: string, label: string) => ({
      ok: false,
      error: `${name} not allowed for window ${label}`,
    });
    const cases: [Page, string, string, unknown][] = [
      [report, "report-r1", `(s, a) => s.invoke('crypto_get_master_key', a)`, { userId: user.id }],
      [report, "report-r1", `(s, a) => s.invoke('set_current_user', a)`, { userId: "baska-kullanici" }],
      [report, "report-r1", `(s, a) => s.invoke('crypto_build_key_backup', a)`, { userId: user.id, password: "p" }],
      [report, "report-r1", `(s, a) => s.invoke('crypto_restore_key_backup', a)`, { userId: user.id }],
      [report, "report-r1", `(s, a) => s.invoke('crypto_provision_master_key', a)`, { userId: user.id }],
      [report, "report-r1", `(s, a) => s.invoke('hbys_credentials_for_engine', a)`, { accountId: "a1" }],
      [report, "report-r1", `(s, a) => s.invoke('sidecar_request', a)`, { msgType: "automation.run", payload: {} }],
      [report, "report-r1", `(s, a) => s.invoke('cloud_request', a)`, { method: "GET", path: "/me" }],
      [report, "report-r1", `(s, a) => s.invoke('config_set', a)`, { key: "automations", value: {} }],
      [report, "report-r1", `(s, a) => s.invoke('artifact_open_path', a)`, { path: "/" }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('crypto_get_master_key', a)`, { userId: user.id }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('set_current_user', a)`, { userId: user.id }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('write_text_file', a)`, { filePath: written, content: "x" }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('file_exists', a)`, { filePath: "/etc/passwd" }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('open_path', a)`, { filePath: "/" }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('note_read', a)`, { patientId: "p1" }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('run_read_meta', a)`, { runId: "r1" }],
      [capture, "capture-preview-c1", `(s, a) => s.invoke('no_such_command', a)`, {}],
    ];
    for (const [page, label, call, args] of cases) {
      const name = /invoke\('([a-z_]+)'/.exec(call)![1];
      expect(await settle(page, call, args), `${label} ${name}`).toEqual(notAllowed(name, label));
    }
    // Events: only those the window's screens listen to or emit.
    const events: [Page, string, string, string][] = [
      [report, "report-r1", "event.listen", "(s) => s.listen('sidecar:session_status', () => {})"],
      [report, "report-r1", "event.emit", "(s) => s.emit('capture:preview_confirmed', { captureId: 'c1' })"],
      [capture, "capture-preview-c1", "event.listen", "(s) => s.listen('consultation:new', () => {})"],
      [capture, "capture-preview-c1", "event.emit", "(s) => s.emit('sidecar:session_status', {})"],
    ];
    for (const [page, label, name, call] of events)
      expect(await settle(page, call), `${label} ${call}`).toEqual(notAllowed(name, label));

    // What their screens do use still runs: the report's export probes the path its own save
    // dialog returned, and no other.
    expect(await settle(report, "(s, a) => s.invoke('file_exists', a)", { filePath: "/" })).toEqual(
      notAllowed("file_exists", "report-r1"),
    );
    const chosen = join(rig.native.home, "rapor.html");
    await rig.answerDialogs(chosen);
    expect(await settle(report, "(s) => s.dialog.save({ purpose: 'report-html' })")).toEqual({
      ok: true,
      value: chosen,
    });
    expect(await settle(report, "(s, a) => s.invoke('file_exists', a)", { filePath: chosen })).toEqual({
      ok: true,
      value: false,
    });
    expect(await settle(report, "(s) => s.listen('nuvak://close-requested', () => {})")).toMatchObject({ ok: true });
    expect(await settle(capture, "(s) => s.emit('capture:preview_confirmed', { captureId: 'c1' })")).toEqual({
      ok: true,
      value: null,
    });

    // Refused before running: nothing was written, the key is unchanged. Each refusal is logged
    // once however often it is tried, and never with the call's arguments.
    expect(existsSync(written)).toBe(false);
    expect(await rig.invoke("crypto_get_master_key", { userId: user.id })).toBe(key);
    await settle(report, `(s, a) => s.invoke('crypto_get_master_key', a)`, { userId: user.id });
    const log = readFileSync(join(rig.native.logDir, "nuvak.log"), "utf8");
    const line = "report-r1 penceresinin crypto_get_master_key çağrısı reddedildi";
    expect(log.split(line).length - 1).toBe(1);
    expect(log).toContain("capture-preview-c1 penceresinin write_text_file çağrısı reddedildi");
    expect(log).toContain("report-r1 penceresinin sidecar:session_status olayını dinlemesi reddedildi");
    expect(log).not.toContain("baska-kullanici");
    expect(log).not.toContain("yazildi.txt");
  });

  it("delivers events to every listening window in order and announces a closed window", async () => {
    const main = await rig.open("/e2e/blank.html");
    // An event the HBYS companion window listens to: the window table lets it hear no other.
    const listenTicks =
      "(s) => s.listen('sidecar:session_status', (e) => (window.__ticks = [...(window.__ticks || []), e.payload]))";
    await settle(main, "(s) => s.listen('nuvak://window-destroyed', (e) => (window.__destroyed = e.payload.label))");
    await settle(main, listenTicks);
    await settle(
      main,
      "(s) => s.window.create('auth-panel-a1', { url: 'e2e/blank.html?authPanel=a1', title: 'Yetkilendirme' })",
    );
    expect(await settle(main, "(s) => s.window.create('auth-panel-a1', { url: '/e2e/blank.html' })")).toEqual({
      ok: false,
      error: "a window with label `auth-panel-a1` already exists",
    });
    const panel = await rig.window("auth-panel-a1");
    expect(new URL(panel.url()).searchParams.get("authPanel")).toBe("a1");
    await panel.waitForFunction(() => window.__NUVAK__?.window.label === "auth-panel-a1");
    await settle(panel, listenTicks);
    for (let i = 0; i < 20; i++) await main.evaluate((n) => window.__NUVAK__!.emit("sidecar:session_status", n), i);
    const inOrder = [...Array(20).keys()];
    for (const page of [main, panel]) {
      await page.waitForFunction(() => ((window as unknown as { __ticks?: number[] }).__ticks ?? []).length >= 20);
      expect(await page.evaluate(() => (window as unknown as { __ticks: number[] }).__ticks)).toEqual(inOrder);
    }
    expect(await settle(main, "(s) => s.window.close('auth-panel-a1')")).toEqual({ ok: true, value: null });
    await main.waitForFunction(() => (window as unknown as { __destroyed?: string }).__destroyed === "auth-panel-a1");
    expect(await settle(main, "(s) => s.window.getByLabel('auth-panel-a1')")).toEqual({ ok: true, value: false });
  });

  it("hands a page's event to the listening windows with its payload's members in the page's order", async () => {
    const main = await rig.open("/e2e/blank.html");
    const capture = await openFrom(main, "capture-preview-c1", "e2e/blank.html?capturePreview=c1");
    await settle(
      main,
      "(s) => s.listen('capture:preview_confirmed', (e) => (window.__confirmed = Object.keys(e.payload)))",
    );
    expect(
      await settle(capture, "(s) => s.emit('capture:preview_confirmed', { captureId: 'c1', accountId: 'a1' })"),
    ).toEqual({ ok: true, value: null });
    await main.waitForFunction(() => (window as unknown as { __confirmed?: string[] }).__confirmed !== undefined);
    expect(await main.evaluate(() => (window as unknown as { __confirmed: string[] }).__confirmed)).toEqual([
      "captureId",
      "accountId",
    ]);
  });

  it("turns the close button into a request to a listening page, closing it anyway after the grace", async () => {
    const main = await rig.open("/e2e/blank.html");
    await settle(
      main,
      "(s) => s.listen('nuvak://window-destroyed', (e) => (window.__gone = [...(window.__gone || []), e.payload.label]))",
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

    // Listening: the page saves, then closes itself; the shell does not close it first. (It saves
    // into the origin's web storage, which the main page reads.)
    const saver = await open("report-saver");
    await settle(
      saver,
      `(s) => s.listen('nuvak://close-requested', async (e) => {
         localStorage.setItem('test:saved', e.payload.label);
         await s.window.close(s.window.label);
       })`,
    );
    await rig.pressCloseButton("report-saver");
    await gone("report-saver");
    expect(await main.evaluate(() => localStorage.getItem("test:saved"))).toBe("report-saver");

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
