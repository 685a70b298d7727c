// The main window: the start of the web interface (log bridge, engine readiness, storage user and
// key step, cloud session, usage upload) and the gate that picks what the window shows.
import { Suspense, useEffect, useState } from "react";
import { CloudLoginScreen } from "../account/CloudLoginScreen";
import { EmailVerifyScreen } from "../account/EmailVerifyScreen";
import { MustChangePasswordScreen } from "../account/MustChangePasswordScreen";
import { start_usage_upload } from "../cloud/client";
import { startCloud, useCloudAuth } from "../cloud/sessionStore";
import { useConsultationShell } from "../consultation/shell";
import { hbysReportView, useAuthStore } from "../hbys/authStore";
import { handKeyToEngine, run_key_bootstrap, SupersededRun, type KeyBlockReason } from "../keys/bootstrap";
import { backupAfterKeyStep } from "../keys/backup";
import { KeyRestoreDialog } from "../keys/KeyRestoreDialog";
import { KeyUnavailableBlock } from "../keys/KeyUnavailableBlock";
import { invoke_logged } from "../lib/ipc";
import { install_ui_log_bridge, ui_logger } from "../lib/uiLog";
import { setClientStateSources } from "../support/problemReportStore";
import type { PageId } from "../types";
import { appGate, gateInputs } from "./gate";
import { preloadShellWhenIdle, ShellLayout } from "./lazyParts";
import { LoadingView } from "./LoadingView";
import { followCloudSession } from "./sessionFollowers";
import { startUpdateChecks } from "../updates/updaterStore";
import { startWalletSchedule } from "../wallet/walletStore";
import { useStorageUser } from "../lib/storageUserStore";
import { startInboxRefresh } from "../marketplace/inboxStore";
import { changeDoctor, settleTurn } from "../shell/doctorTurn";
import { useEngineReady } from "./engineReady";

export { LOADING_TEXT } from "./LoadingView";

export interface KeyBlock {
  userId: string;
  reason: KeyBlockReason;
}

export function AppShell() {
  const [page, setPage] = useState<PageId>("home");
  const sidecarReady = useEngineReady();
  const [restoreFor, setRestoreFor] = useState<string | null>(null);
  const [block, setBlock] = useState<KeyBlock | null>(null);
  const [givenUp, setGivenUp] = useState<string | null>(null);
  const [keyRetry, setKeyRetry] = useState(0);
  // Bumped for every key-step run and whenever its inputs change: an older run stops silently.
  const [keyRun] = useState(() => ({ n: 0 }));
  // The user whose key step is done on this device (wrapped: the same user again is a new run).
  const [keyed, setKeyed] = useState<{ userId: string | null } | null>(null);
  // The doctor the page last served; what it kept for them goes when another takes their place.
  const [lastDoctor] = useState<{ userId: string | null; changed: boolean }>(() => ({ userId: null, changed: false }));

  const isInitializing = useCloudAuth((s) => s.isInitializing);
  const startSettled = useCloudAuth((s) => s.startSettled);
  const user = useCloudAuth((s) => s.user);
  const userId = user?.id ?? null;

  // What the page kept for the doctor who left goes as soon as they leave, and until the native
  // side serves the next doctor (below) what their work still sends is dropped: the native side
  // ends their watch and hospital session when the storage user changes. First of the effects:
  // the work that starts for the next doctor must begin in their turn. A sign-in after a
  // sign-out is a change too (its turn settles once the native side serves them); only the
  // page's first doctor is whoever the native side serves already.
  useEffect(() => {
    if (lastDoctor.userId !== userId && (lastDoctor.userId !== null || lastDoctor.changed)) {
      changeDoctor(userId);
      lastDoctor.changed = true;
    }
    lastDoctor.userId = userId;
  }, [userId, lastDoctor]);

  // What follows each sign-in, registration and sign-out: the data-protection notice, the key
  // backup.
  useEffect(() => followCloudSession(), []);

  // Usage upload, for whoever is signed in at each upload.
  useEffect(() => start_usage_upload(() => useCloudAuth.getState().user?.id ?? null), []);

  useEffect(() => {
    install_ui_log_bridge();
  }, []);

  // The HBYS session store follows the engine's session events from now on; problem reports
  // name its state.
  useEffect(() => {
    useAuthStore.getState().init();
    setClientStateSources({ hbys: hbysReportView });
  }, []);

  // Night duty and the start-up automatic login.
  useConsultationShell(sidecarReady, userId);

  // Updates: a check when the frame mounts, then every hour.
  useEffect(() => startUpdateChecks(), []);

  // The wallet of whoever is signed in: now and every five minutes; nobody, nothing kept.
  useEffect(() => startWalletSchedule(userId), [userId]);

  // The marketplace inbox of whoever is signed in: now and every five minutes; signed out, cleared.
  useEffect(() => startInboxRefresh(userId), [userId]);

  useEffect(() => {
    ui_logger.info("nav", "sayfa: " + page);
  }, [page]);

  // A restore request or key block belongs to the user it was raised for.
  useEffect(() => {
    setRestoreFor(null);
    setBlock(null);
  }, [userId]);

  // Storage user and the key on this device, for whoever is signed in (nobody included). The
  // engine need not run: the storage user must change with the doctor, and the key (and so its
  // backup) must not wait for an engine that may never start.
  // Not while the start is still deciding: a window that opens (a reload, a second window) knows
  // nobody until the saved session is restored, and must not sign the doctor out of the native
  // side meanwhile.
  const storageUser = (isInitializing || !startSettled) && userId === null ? undefined : userId;
  useEffect(() => {
    if (storageUser === undefined) return;
    const userId = storageUser;
    const run = ++keyRun.n;
    const isCurrent = () => keyRun.n === run;
    setKeyed(null);
    void (async () => {
      try {
        try {
          await invoke_logged("set_current_user", { userId });
        } finally {
          // Also when the change failed: the page must not drop the doctor's events for good.
          if (isCurrent()) settleTurn(userId);
        }
        if (!isCurrent()) return;
        useStorageUser.getState().set(userId);
        const outcome = await run_key_bootstrap(userId, userId !== null && userId === givenUp, isCurrent);
        if (!isCurrent()) return;
        if (outcome.kind === "restore") setRestoreFor(outcome.userId);
        else if (outcome.kind === "block") setBlock({ userId: outcome.userId, reason: outcome.reason });
        else {
          setRestoreFor(null);
          setBlock(null);
          setKeyed({ userId });
          // No device keeps a key the cloud cannot give back: a backup built here earlier and
          // never uploaded goes up now. Not while a temporary password waits to be changed: the
          // first backup follows the change.
          if (userId !== null && useCloudAuth.getState().user?.mustChangePassword !== true)
            void backupAfterKeyStep(userId, null, { kind: "kept" });
        }
      } catch (err) {
        if (err instanceof SupersededRun) return;
        console.error("[crypto] master key bootstrap failed:", err);
      }
    })();
    return () => {
      if (keyRun.n === run) keyRun.n++;
    };
  }, [storageUser, keyRetry, givenUp, keyRun]);

  // The key to the engine: once the key step is done, and again whenever the engine becomes ready.
  useEffect(() => {
    if (!sidecarReady || keyed === null) return;
    let live = true;
    handKeyToEngine(keyed.userId, () => live).catch((err: unknown) => {
      if (err instanceof SupersededRun) return;
      console.error("[crypto] master key bootstrap failed:", err);
    });
    return () => {
      live = false;
    };
  }, [sidecarReady, keyed]);

  // Cloud start: on mount and on every change of engine readiness.
  useEffect(() => {
    void startCloud();
  }, [sidecarReady]);

  // The signed-in shell loads once the first screen is up, before anyone has signed in.
  useEffect(() => preloadShellWhenIdle(), []);

  // Until the first start has ended the window cannot know whether a saved session will open the
  // shell, so it shows the loading view rather than a sign-in form that might be replaced.
  const gate = appGate(gateInputs(isInitializing || (!startSettled && user === null), user));
  const loading = <LoadingView />;
  if (gate === "loading") return loading;
  if (gate === "cloud-login") return <CloudLoginScreen />;
  if (gate === "must-change-password") return <MustChangePasswordScreen />;
  if (gate === "email-verify-required") return <EmailVerifyScreen />;

  const restore = restoreFor !== null && restoreFor === userId ? restoreFor : null;
  const keyBlock = block !== null && block.userId === userId ? block : null;
  return (
    <Suspense fallback={loading}>
      <ShellLayout
        page={page}
        onNavigate={setPage}
        sidecarReady={sidecarReady}
        blocked={restore !== null || keyBlock !== null}
      >
        {restore !== null && (
          <KeyRestoreDialog
            userId={restore}
            onRestored={() => {
              setRestoreFor(null);
              window.location.reload();
            }}
            onGiveUp={() => {
              setGivenUp(restore);
              setRestoreFor(null);
              setKeyRetry((n) => n + 1);
            }}
          />
        )}
        {keyBlock !== null && (
          <KeyUnavailableBlock
            reason={keyBlock.reason}
            onRetry={() => {
              setBlock(null);
              setKeyRetry((n) => n + 1);
            }}
          />
        )}
      </ShellLayout>
    </Suspense>
  );
}
