// The object the native shell injects into every window at document start, before any page
// script runs. It is the only way the page reaches the native side; everything in the web
// interface goes through ./adapter.ts, never through this object directly.
//
//   window.__NUVAK__ = {                (frozen, as are its four groups)
//     invoke(cmd, args)             -> Promise: resolves with the command's JSON answer, rejects
//                                      with the raw JSON error value (a string, or an object such
//                                      as {kind, message}); never with a wrapped Error
//     listen(event, handler)        -> Promise<unlisten()>; handler receives {event, payload}, in
//                                      emission order
//     emit(event, payload?)         -> Promise<void>: to every window
//     emitTo(label, event, payload?) -> Promise<void>: to one window
//     window.label                  -  this window's label ("main", "report-r1", ...)
//     window.create(label, options) -> Promise<void>: options {url (application-relative), title,
//                                      width, height, resizable?, alwaysOnTop?, center?}; rejects
//                                      when the window cannot be made
//     window.getByLabel(label)      -> Promise<boolean>: whether such a window exists
//     window.list()                 -> Promise<string[]>: the labels of every window
//     window.focus(label) / close(label) -> Promise<void>
//     window.onDestroyed(label, fn) -> Promise<unlisten()>
//     app.getName() / getVersion() / getIdentifier() / getShellVersion() -> Promise<string>
//     dialog.save(options)          -> Promise<string | null>: options {purpose, title?,
//                                      defaultPath? (a file name)}; the file type and folder are
//                                      the shell's own for the purpose; null when cancelled
//     dialog.open(options)          -> Promise<string | null>: options {title?, filters?}
//     dialog.message(text, options?) -> Promise<void>: options {title?, kind?}
//     path.downloadDir()            -> Promise<string>
//     path.join(...parts) / resolve(...parts) / basename(path, ext?) / dirname(path) /
//       extname(path) / normalize(path) -> Promise<string>; path.isAbsolute(path) -> Promise<boolean>
//   }
//
// There is no third argument to invoke: the shim sends {cmd, args} and nothing else.
// When a labelled window is destroyed, the shell emits "nuvak://window-destroyed" with {label} to
// every window. A page listening for "nuvak://close-requested" turns its window's close button
// into a request to itself: it is sent with {label} to a window whose close button was pressed,
// while its page listens for it; the page saves what it holds and closes itself, and the shell
// closes the window anyway after 5 s. Without a listener the window closes at once. A change of
// doctor asks the windows it closes the same way first and waits for them to close themselves,
// for 1 s at most. (Both names are in the event table, events.ts.)

export const BRIDGE_GLOBAL = "__NUVAK__";

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface BridgeWindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  resizable?: boolean;
  alwaysOnTop?: boolean;
  center?: boolean;
}

export interface SaveDialogOptions {
  /** What the file is for: the shell's own table gives its file type and folder. */
  purpose: string;
  title?: string;
  /** A file name only, placed in the folder of the purpose. */
  defaultPath?: string;
}

export interface OpenDialogOptions {
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

export interface NuvakBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  window: {
    readonly label: string;
    create(label: string, options: BridgeWindowOptions): Promise<void>;
    getByLabel(label: string): Promise<boolean>;
    list(): Promise<string[]>;
    focus(label: string): Promise<void>;
    close(label: string): Promise<void>;
    onDestroyed(label: string, handler: (payload: { label: string }) => void): Promise<() => void>;
  };
  app: {
    getName(): Promise<string>;
    getVersion(): Promise<string>;
    getIdentifier(): Promise<string>;
    getShellVersion(): Promise<string>;
  };
  dialog: {
    save(options: SaveDialogOptions): Promise<string | null>;
    open(options: OpenDialogOptions): Promise<string | null>;
    message(text: string, options?: MessageDialogOptions): Promise<void>;
  };
  path: {
    downloadDir(): Promise<string>;
    join(...parts: string[]): Promise<string>;
    basename(path: string, ext?: string): Promise<string>;
    dirname(path: string): Promise<string>;
    extname(path: string): Promise<string>;
    normalize(path: string): Promise<string>;
    resolve(...parts: string[]): Promise<string>;
    isAbsolute(path: string): Promise<boolean>;
  };
}

/** The kind of every member of an object, groups as nested shapes. */
export type BridgeShape<T> = {
  readonly [K in keyof T]-?: T[K] extends (...args: never[]) => unknown
    ? "function"
    : T[K] extends string
      ? "string"
      : BridgeShape<T[K]>;
};

/** The contract as a value, checked against NuvakBridge by the compiler (a missing or an extra
 *  member does not compile) and against the shell's own script by the tests. */
export const BRIDGE_SHAPE: BridgeShape<NuvakBridge> = {
  invoke: "function",
  listen: "function",
  emit: "function",
  emitTo: "function",
  window: {
    label: "string",
    create: "function",
    getByLabel: "function",
    list: "function",
    focus: "function",
    close: "function",
    onDestroyed: "function",
  },
  app: { getName: "function", getVersion: "function", getIdentifier: "function", getShellVersion: "function" },
  dialog: { save: "function", open: "function", message: "function" },
  path: {
    downloadDir: "function",
    join: "function",
    basename: "function",
    dirname: "function",
    extname: "function",
    normalize: "function",
    resolve: "function",
    isAbsolute: "function",
  },
};

/** The shape of a value as BRIDGE_SHAPE writes it. Self-contained: tests also run it in a page. */
export function shapeOf(value: unknown): unknown {
  if (typeof value === "function") return "function";
  if (typeof value !== "object" || value === null) return typeof value;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) out[key] = shapeOf((value as Record<string, unknown>)[key]);
  return out;
}

declare global {
  interface Window {
    __NUVAK__?: NuvakBridge;
  }
}
