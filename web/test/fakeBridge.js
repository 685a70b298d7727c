// A stand-in for the object the native shell injects (src/shell/contract.ts), driven by a
// scenario, for unit tests only: browser tests run on the real native side (e2e/rig.ts).
//
// scenario: {
//   label?: string,                               this window's label (default "main")
//   version?: string | null,                      app version; null: the query rejects
//   commands?: { [cmd]: {value} | {error} },     fixed answers; other commands reject like
//                                                 the dispatcher ("Command x not found"), except
//                                                 frontend_log_batch, which answers null
//   windows?: string[],                           labels of windows that already exist
// }
export function installFakeBridge(scenario) {
  scenario = scenario || {};
  const calls = [];
  const emitted = [];
  const listeners = new Map();
  const outcomes = new Map(Object.entries(scenario.commands || {}));
  const handlers = new Map();
  const once = new Map();
  const windows = new Map((scenario.windows || []).map((label) => [label, null]));
  const version = scenario.version === undefined ? "0.8.3" : scenario.version;
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function answer(cmd, args) {
    const queued = once.get(cmd);
    if (queued && queued.length > 0) return queued.shift()();
    if (handlers.has(cmd)) return Promise.resolve().then(() => handlers.get(cmd)(args));
    if (outcomes.has(cmd)) {
      const o = outcomes.get(cmd);
      return "error" in o ? Promise.reject(copy(o.error)) : Promise.resolve(copy(o.value));
    }
    if (cmd === "frontend_log_batch") return Promise.resolve(null);
    return Promise.reject("Command " + cmd + " not found");
  }

  function fire(event, payload) {
    for (const h of Array.from(listeners.get(event) || [])) h({ event, payload: copy(payload) });
  }

  // An event as the page's bridge takes it off the wire: its JSON text, parsed once.
  function fireText(event, text) {
    for (const h of Array.from(listeners.get(event) || [])) h({ event, payload: JSON.parse(text) });
  }

  const bridge = {
    invoke(cmd, args) {
      // What crosses the real bridge is JSON: keep only that, as the native side would see it.
      calls.push({ cmd, args: copy(args) });
      return answer(cmd, copy(args));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit(event, payload) {
      emitted.push({ event, payload: copy(payload) });
      fire(event, payload);
      return Promise.resolve();
    },
    window: {
      label: scenario.label || "main",
      create(label, options) {
        if (windows.has(label)) return Promise.reject("window " + label + " already exists");
        windows.set(label, copy(options));
        return Promise.resolve();
      },
      getByLabel: (label) => Promise.resolve(windows.has(label)),
      focus: (label) => (windows.has(label) ? Promise.resolve() : Promise.reject("no window " + label)),
      close(label) {
        if (!windows.delete(label)) return Promise.reject("no window " + label);
        fire("nuvak://window-destroyed", { label });
        return Promise.resolve();
      },
    },
    app: {
      getVersion: () => (version === null ? Promise.reject("version unavailable") : Promise.resolve(version)),
    },
    dialog: {
      save: (options) => answer("__dialog_save", options),
    },
    path: {
      downloadDir: () => answer("__download_dir", {}),
    },
  };

  const control = {
    bridge,
    calls,
    emitted,
    windows,
    /** Calls of one command, in order. */
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    /** A fixed answer: {value} or {error}. */
    respond(cmd, outcome) {
      handlers.delete(cmd);
      outcomes.set(cmd, outcome);
    },
    /** Answers through a function (its return value or thrown/rejected value). */
    handle(cmd, fn) {
      handlers.set(cmd, fn);
    },
    /** The next call of `cmd` waits until the test settles it. */
    defer(cmd) {
      let settle;
      const gate = new Promise((resolve, reject) => {
        settle = { resolve, reject };
      });
      if (!once.has(cmd)) once.set(cmd, []);
      once.get(cmd).push(() => gate);
      return settle;
    },
    fire,
    /** The event as its JSON text, as the native side sends it. */
    fireText,
    listenerCount: (event) => (listeners.get(event) ? listeners.get(event).size : 0),
  };

  globalThis.__NUVAK__ = bridge;
  globalThis.__fake = control;
  return control;
}
