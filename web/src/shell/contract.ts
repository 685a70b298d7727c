// The object the native shell injects into every window at document start, before any page
// script runs. It is the only way the page reaches the native side; everything in the web
// interface goes through ./adapter.ts, never through this object directly.
//
//   window.__NUVAK__ = {
//     invoke(cmd, args, options?)   -> Promise: resolves with the command's JSON answer, rejects
//                                      with the raw JSON error value (a string, or an object such
//                                      as {kind, message}); never with a wrapped Error
//     listen(event, handler)        -> Promise<unlisten()>; handler receives {event, payload}, in
//                                      emission order
//     emit(event, payload?)         -> Promise<void>: to every window
//     window.label                  -  this window's label ("main", "report-r1", ...)
//     window.create(label, options) -> Promise<void>: options {url (application-relative), title,
//                                      width, height, resizable?, alwaysOnTop?, center?}; rejects
//                                      when the window cannot be made
//     window.getByLabel(label)      -> Promise<boolean>: whether such a window exists
//     window.focus(label)           -> Promise<void>
//     window.close(label)           -> Promise<void>
//     app.getVersion()              -> Promise<string>, e.g. "0.8.3"
//     dialog.save(options)          -> Promise<string | null>: options {defaultPath?, filters?:
//                                      [{name, extensions}]}; null when cancelled
//     path.downloadDir()            -> Promise<string>
//   }
//
// When a labelled window is destroyed, the shell emits WINDOW_DESTROYED_EVENT with {label} to
// every window.

export const BRIDGE_GLOBAL = "__NUVAK__";
export const WINDOW_DESTROYED_EVENT = "nuvak://window-destroyed";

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
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface NuvakBridge {
  invoke(cmd: string, args: object, options?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  window: {
    readonly label: string;
    create(label: string, options: BridgeWindowOptions): Promise<void>;
    getByLabel(label: string): Promise<boolean>;
    focus(label: string): Promise<void>;
    close(label: string): Promise<void>;
  };
  app: { getVersion(): Promise<string> };
  dialog: { save(options: SaveDialogOptions): Promise<string | null> };
  path: { downloadDir(): Promise<string> };
}

declare global {
  interface Window {
    __NUVAK__?: NuvakBridge;
  }
}
