// The companion window of an HBYS login ("authorize": the doctor signs in in the engine's
// browser and confirms here) or of a guided capture ("capture": the doctor walks through HBYS
// screens while the engine records which ones).
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import { invoke_logged } from "../lib/ipc";
import { events, type AccountStatusPayload } from "../shell/events";
import { useShellEvent } from "../shell/useShellEvent";
import { rejectionText } from "./authStore";
import { cancelPendingLogin, closeThisWindow } from "./authPanel";

export const PANEL_TEXT = {
  title: "Yetkilendirme",
  captureTitle: "Guided gezinme",
  waiting: "Tarayıcıda giriş yapın, sonra Yetkilendir'e basın.",
  authorizing: "Yetkilendiriliyor…",
  connected: "Tamamlandı. Bu pencere kapanacak.",
  failed: "İşlem tamamlanamadı.",
  starting: "Tarayıcı açılıyor…",
  recording: "Gezinme kaydediliyor. İstediğiniz ekranlarda gezinin, bitince Tamamla'ya basın.",
  finishing: "Kayıt anonimleştiriliyor…",
  captureReady: "Kayıt hazır — talep penceresine dönün.",
  notYet: "Giriş henüz tamamlanmamış görünüyor — tarayıcıda girişi bitirip Yetkilendir'e yeniden basın.",
  noBrowser: "Tarayıcı açılamadı. HBYS giriş sayfasını bir tarayıcıda kendiniz açın:",
  cancelled: "İşlem iptal edildi.",
  exportFailed: "Kayıt dışa aktarılamadı.",
  steps: [
    "1. Açılan tarayıcıda giriş yapın",
    "2. Gerekirse doktorunuzu seçin",
    "3. Bu pencerede Yetkilendir tuşuna basın",
  ],
  note: "Nuvak şifrenizi görmez ve saklamaz. Yetkilendirince yalnız bu oturumun çerezleri bu cihazda tutulur. Sayfa içerikleri okunmaz.",
  captureNote:
    "Gezinme kaydında sayfa içeriği okunmaz. Yalnız hangi ekran ve servisin kullanıldığı kaydedilir. Kayıt anonimleştirilir ve göndermeden önce ayrı bir pencerede size gösterilir. Orada inceleyip düzenleyebilir kişisel veri görürseniz silebilirsiniz. Onaylamadan gönderilmez.",
  authorize: "Yetkilendir",
  cancel: "İptal",
  finish: "Gezinmeyi tamamla",
  discard: "Vazgeç",
} as const;

export const CAPTURE_POLL_MS = 1000;

/** The host of the target address; the whole target when it is no valid address. */
export function targetHost(target: string): string {
  try {
    return new URL(target).host || target;
  } catch {
    return target;
  }
}

export interface AuthPanelProps {
  accountId: string;
  targetUrl: string;
}

type AuthorizeState = "waiting" | "authorizing" | "connected" | "failed";
type CaptureState = "starting" | "recording" | "finishing" | "connected" | "failed";

interface Shown<S> {
  state: S;
  detail: string;
}

const messageOf = (p: NonNullable<AccountStatusPayload>): string => (typeof p.message === "string" ? p.message : "");

function Frame({
  title,
  target,
  status,
  detail,
  tone,
  extra,
  children,
}: {
  title: string;
  target: string;
  status: string;
  detail: string;
  tone: "normal" | "ok" | "bad";
  extra?: React.ReactNode;
  children: React.ReactNode;
}) {
  const toneClass = tone === "ok" ? "text-success" : tone === "bad" ? "text-danger" : "text-text";
  return (
    <div className="flex h-full flex-col gap-3 overflow-y-auto bg-bg p-4 text-sm text-text">
      <div>
        <h1 className="text-base font-semibold">{title}</h1>
        <p className="truncate text-xs text-text-muted" title={target}>
          {targetHost(target)}
        </p>
      </div>
      <div role="status" aria-live="polite" className="rounded-lg border border-border bg-bg-secondary p-3">
        <p className={`font-medium ${toneClass}`}>{status}</p>
        {detail && <p className="mt-1 text-xs text-text-muted">{detail}</p>}
        {extra}
      </div>
      {children}
    </div>
  );
}

/** The authorisation flow: follows the account's session until its outcome is settled. */
export function AuthorizePanel({ accountId, targetUrl }: AuthPanelProps) {
  const [shown, setShown] = useState<Shown<AuthorizeState>>({ state: "waiting", detail: "" });
  // The login address when the engine could not open a browser: the doctor opens it by hand.
  const [noBrowser, setNoBrowser] = useState<string | null>(null);
  const settled = useRef(false);

  useShellEvent(events.sidecarSessionStatus, (p) => {
    if (settled.current || !p || p.accountId !== accountId) return;
    if (p.state === "awaiting_user_login") {
      setNoBrowser(p.browserOpened === false ? (typeof p.loginUrl === "string" ? p.loginUrl : "") : null);
    } else if (p.state === "connected") {
      settled.current = true;
      setShown({ state: "connected", detail: "" });
    } else if (p.state === "error" || p.state === "disconnected") {
      settled.current = true;
      setShown({ state: "failed", detail: messageOf(p) });
    }
  });

  const authorize = async () => {
    setShown({ state: "authorizing", detail: "" });
    try {
      const ok = await invoke_logged<boolean>("auth_authorize", { accountId });
      // No session yet: most often the doctor pressed before finishing the login. The window
      // stays the place to finish it; a login that ended for good settles it by its own event.
      if (ok !== true && !settled.current) setShown({ state: "waiting", detail: PANEL_TEXT.notYet });
    } catch (err) {
      setShown({ state: "failed", detail: rejectionText(err) });
    }
  };

  // Shown before the cancel travels: the opener closes this window as soon as the login has
  // answered, and the engine's own "disconnected" for it must not replace the text.
  const cancel = async () => {
    settled.current = true;
    setShown({ state: "failed", detail: PANEL_TEXT.cancelled });
    await cancelPendingLogin(accountId);
  };

  const { state } = shown;
  return (
    <Frame
      title={PANEL_TEXT.title}
      target={targetUrl}
      status={PANEL_TEXT[state]}
      detail={shown.detail}
      tone={state === "connected" ? "ok" : state === "failed" ? "bad" : "normal"}
      extra={
        noBrowser !== null &&
        (state === "waiting" || state === "authorizing") && (
          <div data-no-browser className="mt-2 text-xs text-danger">
            <p>{PANEL_TEXT.noBrowser}</p>
            {noBrowser && <p className="mt-1 select-all break-all font-mono text-text">{noBrowser}</p>}
          </div>
        )
      }
    >
      <ol className="flex flex-col gap-1 text-xs text-text-muted">
        {PANEL_TEXT.steps.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ol>
      <div className="flex gap-2">
        {(state === "waiting" || state === "authorizing") && (
          <Button className="flex-1" disabled={state === "authorizing"} onClick={() => void authorize()}>
            {PANEL_TEXT.authorize}
          </Button>
        )}
        <Button variant="secondary" disabled={state === "connected"} onClick={() => void cancel()}>
          {PANEL_TEXT.cancel}
        </Button>
      </div>
      <p className="text-xs text-text-muted">{PANEL_TEXT.note}</p>
    </Frame>
  );
}

interface CaptureStatusAnswer {
  recording?: unknown;
  lastOutcome?: { kind?: unknown; message?: unknown } | null;
}

interface CaptureStopAnswer {
  success?: unknown;
  error?: unknown;
}

/** The capture flow: follows the engine's recording until it is done or abandoned. */
export function CapturePanel({ accountId, targetUrl }: AuthPanelProps) {
  const [shown, setShown] = useState<Shown<CaptureState>>({ state: "starting", detail: "" });
  const settled = shown.state === "connected" || shown.state === "failed";
  // Late answers of a poll or an event must not move a settled panel back.
  const current = useRef(shown.state);
  current.current = shown.state;
  const update = (next: Shown<CaptureState>) => {
    if (current.current === "connected" || current.current === "failed") return;
    current.current = next.state;
    setShown(next);
  };

  useShellEvent(events.sidecarCaptureStatus, (p) => {
    if (!p || p.accountId !== accountId) return;
    if (p.state === "recording") {
      if (current.current === "starting") update({ state: "recording", detail: "" });
    } else if (p.state === "discarded" || p.state === "rejected") {
      update({ state: "failed", detail: messageOf(p) });
    }
  });

  useEffect(() => {
    if (settled) return;
    let live = true;
    const poll = async () => {
      let answer: CaptureStatusAnswer | null = null;
      try {
        answer = await invoke_logged<CaptureStatusAnswer | null>("sidecar_request", {
          msgType: "capture.status",
          payload: { accountId },
        });
      } catch {
        return;
      }
      if (!live || !answer) return;
      // While finishing, the stop's own answer decides.
      if (current.current === "finishing") return;
      if (answer.recording === true) {
        if (current.current === "starting") update({ state: "recording", detail: "" });
        return;
      }
      const outcome = answer.lastOutcome;
      if (!outcome || typeof outcome !== "object") return;
      if (outcome.kind === "completed") update({ state: "connected", detail: PANEL_TEXT.captureReady });
      else update({ state: "failed", detail: typeof outcome.message === "string" ? outcome.message : "" });
    };
    const timer = setInterval(() => void poll(), CAPTURE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
    // The poll runs from the start until the panel has settled.
  }, [settled, accountId]);

  const finish = async () => {
    update({ state: "finishing", detail: "" });
    try {
      const r = await invoke_logged<CaptureStopAnswer | null>("sidecar_request", {
        msgType: "capture.stop",
        payload: { accountId },
      });
      if (r && r.success === true) update({ state: "connected", detail: PANEL_TEXT.captureReady });
      else {
        const error = r && typeof r.error === "string" && r.error ? r.error : PANEL_TEXT.exportFailed;
        update({ state: "failed", detail: error });
      }
    } catch (err) {
      update({ state: "failed", detail: rejectionText(err) });
    }
  };

  const cancel = async () => {
    try {
      await invoke_logged("sidecar_request", { msgType: "capture.stop", payload: { accountId, discard: true } });
    } catch {
      // The capture is abandoned either way.
    }
    current.current = "failed";
    setShown({ state: "failed", detail: PANEL_TEXT.cancelled });
    closeThisWindow();
  };

  const { state } = shown;
  const statusText =
    state === "starting"
      ? PANEL_TEXT.starting
      : state === "recording"
        ? PANEL_TEXT.recording
        : state === "finishing"
          ? PANEL_TEXT.finishing
          : state === "connected"
            ? PANEL_TEXT.connected
            : PANEL_TEXT.failed;
  return (
    <Frame
      title={PANEL_TEXT.captureTitle}
      target={targetUrl}
      status={statusText}
      detail={shown.detail}
      tone={state === "connected" ? "ok" : state === "failed" ? "bad" : "normal"}
    >
      <div className="flex gap-2">
        {state === "recording" && (
          <Button className="flex-1" onClick={() => void finish()}>
            {PANEL_TEXT.finish}
          </Button>
        )}
        <Button
          variant="secondary"
          disabled={state === "connected" || state === "finishing"}
          onClick={() => void cancel()}
        >
          {state === "recording" ? PANEL_TEXT.discard : PANEL_TEXT.cancel}
        </Button>
      </div>
      <p className="text-xs text-text-muted">{PANEL_TEXT.captureNote}</p>
    </Frame>
  );
}

/** The page of an `authPanel` window. */
export function AuthPanelWindow({ accountId, targetUrl, flow }: AuthPanelProps & { flow: "capture" | "authorize" }) {
  return flow === "capture" ? (
    <CapturePanel accountId={accountId} targetUrl={targetUrl} />
  ) : (
    <AuthorizePanel accountId={accountId} targetUrl={targetUrl} />
  );
}
