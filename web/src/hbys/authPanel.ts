// Opening the small companion window of a manual HBYS login: the engine opens the hospital's
// page for the doctor, and the window is where the doctor confirms the login (or gives up).
import { invoke_logged } from "../lib/ipc";
import { safeLabel, shell, type Unlisten } from "../shell/adapter";
import { rejectionText, type AuthResult } from "./authStore";

export const AUTH_PANEL_TITLE = "Yetkilendirme — Nuvak";
export const AUTH_PANEL_SIZE = { width: 380, height: 420 } as const;
export const DESKTOP_SELECTOR = ".ux-desktop-shortcut";
export const PANEL_OPEN_FAILED = "Yoldaş-panel açılamadı:";

// How long a replaced window may take to report that it is gone before the new one opens.
const REPLACED_WINDOW_WAIT_MS = 2000;

export function authPanelLabel(accountId: string): string {
  return safeLabel("auth-panel-", accountId);
}

export function authPanelUrl(accountId: string, target: string, flow?: "capture"): string {
  const base = "index.html?authPanel=" + encodeURIComponent(accountId) + "&target=" + encodeURIComponent(target);
  return flow ? base + "&flow=" + flow : base;
}

/** Tells the engine that the pending login of `accountId` is abandoned; failures are ignored. */
export async function cancelPendingLogin(accountId: string): Promise<void> {
  try {
    await invoke_logged("sidecar_request", { msgType: "session.attach.cancel", payload: { accountId } });
  } catch {
    // Nothing pending, or the engine is gone: there is nothing left to cancel either way.
  }
}

/** Closes the window this page runs in; a failure to close is ignored. */
export function closeThisWindow(): void {
  shell.windows
    .current()
    .close()
    .catch(() => {});
}

async function closeIfOpen(label: string): Promise<void> {
  let open = null;
  try {
    open = await shell.windows.byLabel(label);
  } catch {
    return;
  }
  if (!open) return;
  // The old window's "destroyed" notice must not arrive after the new window is watched, or it
  // would read as the new window closed by the user.
  let unlisten: Unlisten | null = null;
  const gone = new Promise<void>((resolve) => {
    open
      .onDestroyed(resolve)
      .then((u) => (unlisten = u))
      .catch(() => resolve());
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await open.close();
    await Promise.race([gone, new Promise<void>((resolve) => (timer = setTimeout(resolve, REPLACED_WINDOW_WAIT_MS)))]);
  } catch {
    // Already gone.
  } finally {
    clearTimeout(timer);
    (unlisten as Unlisten | null)?.();
  }
}

/**
 * Opens the companion window for `accountId`, starts the login at `target` and answers its
 * outcome. The window is closed when the login has answered; a window the user closes before
 * that cancels the pending login, as its "İptal" does.
 */
export async function openAuthPanel(accountId: string, target: string, successSelector?: string): Promise<AuthResult> {
  const label = authPanelLabel(accountId);
  await closeIfOpen(label);

  let answered = false;
  let unlisten: Unlisten | null = null;
  try {
    const win = await shell.windows.create(label, {
      url: authPanelUrl(accountId, target),
      title: AUTH_PANEL_TITLE,
      width: AUTH_PANEL_SIZE.width,
      height: AUTH_PANEL_SIZE.height,
      resizable: false,
      alwaysOnTop: true,
    });
    unlisten = await win.onDestroyed(() => {
      if (!answered) void cancelPendingLogin(accountId);
    });
  } catch (err) {
    console.error(PANEL_OPEN_FAILED, err);
  }

  let result: AuthResult;
  try {
    result = await invoke_logged<AuthResult>("auth_attach_target", {
      accountId,
      url: target,
      successSelector: successSelector ?? null,
    });
  } catch (err) {
    result = { success: false, error: rejectionText(err), code: null };
  } finally {
    answered = true;
    (unlisten as Unlisten | null)?.();
    try {
      const still = await shell.windows.byLabel(label);
      await still?.close();
    } catch {
      // Closed meanwhile.
    }
  }
  return result;
}
