// The one module that talks to the native shell. Screens and stores use `shell` (or the logged
// wrappers built on it); none of them touches window.__NUVAK__.
import { BRIDGE_GLOBAL, type BridgeWindowOptions, type NuvakBridge, type SaveDialogOptions } from "./contract";
import { currentTurn } from "./doctorTurn";
import {
  doctorWorkEvents,
  events,
  type EventName,
  type EventPayloads,
  type ListenedName,
  type PayloadOf,
} from "./events";

export type Unlisten = () => void;

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** url is application-relative ("index.html?reportRun=r1"). */
export type WindowOptions = BridgeWindowOptions;

export interface ShellWindow {
  label: string;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  onDestroyed(cb: () => void): Promise<Unlisten>;
  /** While subscribed, this window's close button calls `cb` instead of closing the window: the
   *  page saves and then calls close() itself (the shell closes it anyway after 5 s). */
  onCloseRequested(cb: () => void): Promise<Unlisten>;
}

export interface ShellAdapter {
  /** The command bridge exists (false when the page runs in a plain browser). */
  readonly available: boolean;
  /** Raw call: resolves with the answer, rejects with the JSON error value itself. */
  invoke<T = unknown>(cmd: string, args?: object): Promise<T>;
  listen<N extends ListenedName>(event: N, h: (e: ShellEvent<PayloadOf<N>>) => void): Promise<Unlisten>;
  emit<N extends EventName>(event: N, payload: EventPayloads[N]): Promise<void>;
  windows: {
    create(label: string, o: WindowOptions): Promise<ShellWindow>;
    byLabel(label: string): Promise<ShellWindow | null>;
    current(): ShellWindow;
  };
  appVersion(): Promise<string>;
  clipboard: { writeText(text: string): Promise<void> };
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  downloadDir(): Promise<string>;
}

/** The rejection of every native call made outside the desktop application. */
export const SHELL_ABSENT_TEXT = "Nuvak masaüstü kabuğu bulunamadı";

const MAIN_LABEL = "main";

function writeClipboard(text: string): Promise<void> {
  // The webview's own clipboard; the shell serves the page from a secure origin for it.
  if (!navigator.clipboard) return Promise.reject(new Error("clipboard unavailable"));
  return navigator.clipboard.writeText(text);
}

function bridgeAdapter(bridge: NuvakBridge): ShellAdapter {
  const windowFor = (label: string): ShellWindow => ({
    label,
    close: () => bridge.window.close(label),
    setFocus: () => bridge.window.focus(label),
    onDestroyed: (cb) =>
      bridge.listen(events.windowDestroyed, (e) => {
        const payload = e.payload as { label?: unknown } | null;
        if (payload && payload.label === label) cb();
      }),
    onCloseRequested: (cb) =>
      bridge.listen(events.closeRequested, (e) => {
        const payload = e.payload as { label?: unknown } | null;
        if (payload && payload.label === label) cb();
      }),
  });
  return {
    available: true,
    invoke: <T>(cmd: string, args: object = {}) => bridge.invoke(cmd, args) as Promise<T>,
    // The bridge hands on whatever the native side sent; the table names what that is.
    listen: (event, h) => bridge.listen(event, h as (e: ShellEvent<unknown>) => void),
    emit: (event, payload) => bridge.emit(event, payload),
    windows: {
      create: async (label, o) => {
        await bridge.window.create(label, o);
        return windowFor(label);
      },
      byLabel: async (label) => ((await bridge.window.getByLabel(label)) ? windowFor(label) : null),
      current: () => windowFor(bridge.window.label),
    },
    appVersion: () => bridge.app.getVersion(),
    clipboard: { writeText: writeClipboard },
    saveDialog: (options) => bridge.dialog.save(options),
    downloadDir: () => bridge.path.downloadDir(),
  };
}

/** The page outside the desktop application: nothing native answers. */
const absentAdapter: ShellAdapter = {
  available: false,
  invoke: () => Promise.reject(SHELL_ABSENT_TEXT),
  listen: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(),
  windows: {
    create: () => Promise.reject(SHELL_ABSENT_TEXT),
    byLabel: () => Promise.resolve(null),
    current: () => ({
      label: MAIN_LABEL,
      close: () => Promise.resolve(),
      setFocus: () => Promise.resolve(),
      onDestroyed: () => Promise.resolve(() => {}),
      onCloseRequested: () => Promise.resolve(() => {}),
    }),
  },
  appVersion: () => Promise.reject(SHELL_ABSENT_TEXT),
  clipboard: { writeText: writeClipboard },
  saveDialog: () => Promise.reject(SHELL_ABSENT_TEXT),
  downloadDir: () => Promise.reject(SHELL_ABSENT_TEXT),
};

const adapters = new WeakMap<NuvakBridge, ShellAdapter>();

/** The adapter for the bridge present right now (the shell injects it before page scripts). */
function active(): ShellAdapter {
  const bridge = (window as unknown as Record<string, NuvakBridge | undefined>)[BRIDGE_GLOBAL];
  if (!bridge || typeof bridge.invoke !== "function") return absentAdapter;
  let adapter = adapters.get(bridge);
  if (!adapter) {
    adapter = bridgeAdapter(bridge);
    adapters.set(bridge, adapter);
  }
  return adapter;
}

export const shell: ShellAdapter = {
  get available() {
    return active().available;
  },
  invoke: (cmd, args) => active().invoke(cmd, args),
  listen: (event, h) => active().listen(event, h),
  emit: (event, payload) => active().emit(event, payload),
  windows: {
    create: (label, o) => active().windows.create(label, o),
    byLabel: (label) => active().windows.byLabel(label),
    current: () => active().windows.current(),
  },
  appVersion: () => active().appVersion(),
  clipboard: { writeText: (text) => active().clipboard.writeText(text) },
  saveDialog: (options) => active().saveDialog(options),
  downloadDir: () => active().downloadDir(),
};

/** Subscribes `h` to the payloads of one native event. An event of a doctor's work that comes
 *  while no doctor's turn is settled is the leaving doctor's, and is dropped. */
export function listen_event<N extends ListenedName>(name: N, h: (payload: PayloadOf<N>) => void): Promise<Unlisten> {
  const doctors = doctorWorkEvents.has(name);
  return shell.listen(name, (e) => {
    if (doctors && !currentTurn().settled) return;
    h(e.payload);
  });
}

/** A window label from a prefix and an id: anything but A-Z a-z 0-9 _ - becomes "_". */
export function safeLabel(prefix: string, id: string): string {
  return prefix + id.replace(/[^A-Za-z0-9_-]/g, "_");
}
