// The request form's two windows: the guided capture (the auth panel in its capture flow, while
// the engine records which screens and services the user visits) and the capture preview, whose
// confirmation the form needs before a recording may travel.
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { listen_event, safeLabel, shell, type Unlisten } from "../shell/adapter";
import { engineEvents, events } from "../shell/events";
import { PREVIEW_TEXTS } from "./texts";

export const GUIDED_ACCOUNT_ID = "guided-capture";
export const CAPTURE_POLL_MS = 2000;

export const FLOW_TEXTS = {
  companionTitle: "Guided gezinme — Nuvak",
  startFailed: "Gezinme başlatılamadı.",
  readFailed: "Kayıt okunamadı.",
} as const;

export interface GuidedCapture {
  captureId: string;
  capture: unknown;
}

type Outcome = { kind: "completed"; captureId: string } | { kind?: string; message?: string };

interface StatusAnswer {
  recording?: boolean;
  lastOutcome?: Outcome | null;
}

type End = { completed: true; captureId: string } | { completed: false; message: string };

export function engineRequest<T>(msgType: string, payload: object): Promise<T> {
  return invoke_logged<T>("sidecar_request", { msgType, payload });
}

/** A capture that did not complete; the message may be empty (the user closed the window). */
export class CaptureEnded extends Error {}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function whenDestroyed(label: string, fn: () => void): Promise<Unlisten> {
  return listen_event(events.windowDestroyed, (p) => {
    if (p && p.label === label) fn();
  });
}

async function closeWindow(label: string): Promise<void> {
  try {
    const w = await shell.windows.byLabel(label);
    if (w) await w.close();
  } catch {
    // Already gone, or the shell refused: nothing left to do.
  }
}

/**
 * Opens the companion window on `url`, has the engine record the user's navigation and reads the
 * finished capture. Every ending stops the waiting, ends the engine's recording with discard (a
 * completed capture is kept by the engine) and closes the companion window.
 */
export async function runGuidedCapture(url: string): Promise<GuidedCapture> {
  const accountId = GUIDED_ACCOUNT_ID;
  const label = safeLabel("auth-panel-", accountId);
  await closeWindow(label);

  let finish!: (end: End) => void;
  const ended = new Promise<End>((resolve) => {
    let done = false;
    finish = (end) => {
      if (done) return;
      done = true;
      resolve(end);
    };
  });
  const outcomeEnd = (o: Outcome | null | undefined): End | null => {
    if (!o) return null;
    if (o.kind === "completed" && "captureId" in o && typeof o.captureId === "string")
      return { completed: true, captureId: o.captureId };
    return { completed: false, message: o.kind === "rejected" ? text(o.message) : "" };
  };

  const unlisten: Promise<Unlisten>[] = [];
  let poll: ReturnType<typeof setInterval> | null = null;
  try {
    // Every waiter is in place before the engine is asked to start: an early end is never lost.
    unlisten.push(
      listen_event(engineEvents.captureCompleted, (p) => {
        if (p && p.accountId === accountId && typeof p.captureId === "string")
          finish({ completed: true, captureId: p.captureId });
      }),
      listen_event(events.sidecarCaptureStatus, (p) => {
        if (!p || p.accountId !== accountId) return;
        if (p.state === "discarded") finish({ completed: false, message: "" });
        else if (p.state === "rejected") finish({ completed: false, message: text(p.message) });
      }),
      whenDestroyed(label, () => finish({ completed: false, message: "" })),
    );
    await Promise.all(unlisten);
    await shell.windows.create(label, {
      url:
        "index.html?authPanel=" +
        encodeURIComponent(accountId) +
        "&target=" +
        encodeURIComponent(url) +
        "&flow=capture",
      title: FLOW_TEXTS.companionTitle,
      width: 380,
      height: 460,
      resizable: false,
      alwaysOnTop: true,
    });
    poll = setInterval(() => {
      engineRequest<StatusAnswer>("capture.status", { accountId }).then(
        (s) => {
          const end = s && !s.recording ? outcomeEnd(s.lastOutcome) : null;
          if (end) finish(end);
        },
        () => {},
      );
    }, CAPTURE_POLL_MS);

    const start = await engineRequest<{ success?: boolean; error?: string } | null>("capture.start", {
      accountId,
      url,
    });
    if (!start || start.success !== true) throw new CaptureEnded(start?.error || FLOW_TEXTS.startFailed);

    const end = await ended;
    if (!end.completed) throw new CaptureEnded(end.message);

    const read = await engineRequest<{ success?: boolean; capture?: unknown; error?: string } | null>("capture.read", {
      captureId: end.captureId,
    });
    if (!read || read.success !== true || read.capture === undefined || read.capture === null)
      throw new CaptureEnded(read?.error || FLOW_TEXTS.readFailed);
    return { captureId: end.captureId, capture: read.capture };
  } catch (e) {
    if (e instanceof CaptureEnded) throw e;
    throw new CaptureEnded(errorText(e));
  } finally {
    if (poll !== null) clearInterval(poll);
    for (const u of unlisten) u.then((f) => f()).catch(() => {});
    await engineRequest("capture.stop", { accountId, discard: true }).catch(() => {});
    await closeWindow(label);
  }
}

/**
 * Opens the preview of `captureId` and resolves once its window is gone: true when the preview
 * confirmed the capture (its event came before the window went), else false.
 */
export async function openCapturePreview(captureId: string): Promise<boolean> {
  const label = safeLabel("capture-preview-", captureId);
  await closeWindow(label);
  let confirmed = false;
  let gone!: () => void;
  const destroyed = new Promise<void>((resolve) => (gone = resolve));
  const unlisten = [
    listen_event(events.capturePreviewConfirmed, (p) => {
      if (p && p.captureId === captureId) confirmed = true;
    }),
    whenDestroyed(label, () => gone()),
  ];
  try {
    await Promise.all(unlisten);
    await shell.windows.create(label, {
      url: "index.html?capturePreview=" + encodeURIComponent(captureId),
      title: PREVIEW_TEXTS.title,
      width: 760,
      height: 660,
      resizable: true,
    });
    await destroyed;
    return confirmed;
  } catch {
    return false;
  } finally {
    for (const u of unlisten) u.then((f) => f()).catch(() => {});
  }
}
