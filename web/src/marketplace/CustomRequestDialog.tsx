// The request for a custom workflow or service, optionally with a recording of the hospital
// system's screens. A recording travels only after the user reviewed and confirmed it in the
// preview window, and it never outlives the dialog in the engine unless it was sent.
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { Button } from "../components/Button";
import { FIELD_CLASS, FormError, TextAreaField, TextField } from "../components/Field";
import { Modal } from "../components/Modal";
import { cloud_request } from "../cloud/client";
import { cloud_error_message } from "../cloud/errors";
import { CaptureEnded, engine_request, open_capture_preview, run_guided_capture } from "../capture/flow";
import { error_text } from "../lib/uiLog";
import { REQUEST_STATUS, REQUEST_TEXTS as T, REQUEST_TYPES, USAGE_PATTERNS } from "./texts";
import { Select } from "../components/Select";
import { Badge } from "../components/Badge";

export type RequestType = "is-akisi" | "hizmet";
export type UsagePattern = (typeof USAGE_PATTERNS)[number]["id"];

export const TITLE_MAX = 200;
export const DESCRIPTION_MAX = 4000;
export const SCOPE_MAX = 1000;

interface Recording {
  captureId: string;
  capture: unknown;
  confirmed: boolean;
}

interface EarlierRequest {
  id: string;
  title: string;
  status: string;
  adminNote?: string;
}

/** What the form says about a recording: its host and its numbers of services and pages. */
export function capture_summary(capture: unknown): { host: string; requests: number; navigations: number } {
  const c = (capture && typeof capture === "object" ? capture : {}) as Record<string, unknown>;
  return {
    host: typeof c.host === "string" ? c.host : "",
    requests: Array.isArray(c.requests) ? c.requests.length : 0,
    navigations: Array.isArray(c.navigations) ? c.navigations.length : 0,
  };
}

export interface RequestForm {
  title: string;
  description: string;
  scope: string;
  usagePattern: UsagePattern;
}

/** The body of "requests.create": the request type does not travel, it only names the form. */
export function request_body(form: RequestForm, recording: Recording | null): Record<string, unknown> {
  const scope = form.scope.trim();
  return {
    kind: "workflow",
    title: form.title.trim(),
    description: form.description.trim(),
    ...(scope ? { scopeNote: scope } : {}),
    usagePattern: form.usagePattern,
    ...(recording ? { capture: recording.capture } : {}),
  };
}

function discard(captureId: string): void {
  engine_request("capture.discard", { captureId }).catch(() => {});
}

function asRequests(v: unknown): EarlierRequest[] {
  const items = v && typeof v === "object" ? (v as { items?: unknown }).items : null;
  return (Array.isArray(items) ? items : [])
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
    .map((r) => ({
      id: String(r.id ?? ""),
      title: typeof r.title === "string" ? r.title : "",
      status: typeof r.status === "string" ? r.status : "",
      adminNote: typeof r.adminNote === "string" && r.adminNote ? r.adminNote : undefined,
    }));
}

export function CustomRequestDialog({ fixedType, onClose }: { fixedType?: RequestType; onClose: () => void }) {
  const headingId = useId();
  const [type, setType] = useState<RequestType>(fixedType ?? "is-akisi");
  const [form, setForm] = useState<RequestForm>({ title: "", description: "", scope: "", usagePattern: "one-time" });
  const [address, setAddress] = useState("");
  const [capturing, setCapturing] = useState(false);
  const [captureError, setCaptureError] = useState("");
  const [recording, setRecording] = useState<Recording | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const [earlier, setEarlier] = useState<EarlierRequest[]>([]);

  // The recording still held when the dialog goes: it shows hospital screens, so it is thrown
  // away in the engine rather than left there (failures do not matter).
  const held = useRef<string | null>(null);
  held.current = recording?.captureId ?? null;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (held.current) discard(held.current);
      held.current = null;
    };
  }, []);

  const loadEarlier = () =>
    cloud_request("requests.list").then(
      (r) => mounted.current && setEarlier(asRequests(r)),
      () => mounted.current && setEarlier([]),
    );
  useEffect(() => {
    void loadEarlier();
  }, []);

  const set = <K extends keyof RequestForm>(k: K, v: RequestForm[K]) => setForm((f) => ({ ...f, [k]: v }));

  const startCapture = async () => {
    setCaptureError("");
    setCapturing(true);
    try {
      const r = await run_guided_capture(address.trim());
      if (!mounted.current) {
        discard(r.captureId);
        return;
      }
      setRecording({ captureId: r.captureId, capture: r.capture, confirmed: false });
    } catch (e) {
      if (mounted.current) setCaptureError(e instanceof CaptureEnded ? e.message : error_text(e));
    } finally {
      if (mounted.current) setCapturing(false);
    }
  };

  const preview = async () => {
    if (!recording) return;
    const { captureId } = recording;
    setPreviewOpen(true);
    try {
      const confirmed = await open_capture_preview(captureId);
      if (!confirmed || !mounted.current) return;
      // The user may have edited the recording in the preview: what travels is what it saved.
      const r = await engine_request<{ success?: boolean; capture?: unknown; error?: string } | null>("capture.read", {
        captureId,
      });
      if (!mounted.current) return;
      if (r && r.success === true && r.capture !== undefined && r.capture !== null) {
        setRecording((cur) =>
          cur && cur.captureId === captureId ? { captureId, capture: r.capture, confirmed: true } : cur,
        );
      } else {
        setCaptureError(r?.error || "Kayıt okunamadı.");
      }
    } catch (e) {
      if (mounted.current) setCaptureError(error_text(e));
    } finally {
      if (mounted.current) setPreviewOpen(false);
    }
  };

  const remove = () => {
    if (!recording) return;
    discard(recording.captureId);
    setRecording(null);
  };

  const blank = !form.title.trim() || !form.description.trim();
  const unconfirmed = recording !== null && !recording.confirmed;

  const send = async (e?: FormEvent) => {
    e?.preventDefault();
    setFormError(null);
    if (blank) {
      setFormError(T.needFields);
      return;
    }
    if (unconfirmed || sending) return;
    setSending(true);
    try {
      await cloud_request("requests.create", request_body(form, recording));
      if (!mounted.current) return;
      if (recording) discard(recording.captureId);
      setRecording(null);
      setSent(true);
      setForm({ title: "", description: "", scope: "", usagePattern: "one-time" });
      void loadEarlier();
    } catch (err) {
      if (mounted.current) setFormError(cloud_error_message(err));
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  const summary = recording ? capture_summary(recording.capture) : null;

  return (
    <Modal onClose={onClose} labelledBy={headingId} size="lg" closeOnEscape={false} closeOnOverlay={false}>
      <form className="flex max-h-[85vh] flex-col gap-3 overflow-y-auto p-5" onSubmit={(e) => void send(e)}>
        <h2 id={headingId} className="text-lg font-semibold text-text">
          {(fixedType ?? type) === "hizmet" ? T.headingService : T.headingWorkflow}
        </h2>
        <p className="text-sm text-text-muted">{T.intro}</p>
        <p className="rounded-lg border border-warning bg-warning-tint px-3 py-2 text-sm text-text">{T.warning}</p>
        {fixedType === undefined && (
          <fieldset className="flex flex-col gap-1">
            <legend className="text-sm font-medium text-text">{T.type}</legend>
            <div className="flex gap-3">
              {REQUEST_TYPES.map((t) => (
                <label key={t.id} className="flex items-start gap-2 text-sm text-text">
                  <input type="radio" name="request-type" checked={type === t.id} onChange={() => setType(t.id)} />
                  <span>
                    {t.label}
                    <span className="block text-xs text-text-muted">{t.hint}</span>
                  </span>
                </label>
              ))}
            </div>
          </fieldset>
        )}
        <TextField
          label={T.title}
          value={form.title}
          maxLength={TITLE_MAX}
          onChange={(e) => set("title", e.target.value.slice(0, TITLE_MAX))}
        />
        <TextAreaField
          label={T.description}
          value={form.description}
          rows={4}
          max={DESCRIPTION_MAX}
          onChange={(v) => set("description", v)}
        />
        <TextField
          label={T.scope}
          labelNote={T.scopeNote}
          value={form.scope}
          maxLength={SCOPE_MAX}
          onChange={(e) => set("scope", e.target.value.slice(0, SCOPE_MAX))}
        />
        <label className="flex flex-col gap-1 text-sm font-medium text-text">
          {T.usage}
          <Select value={form.usagePattern} onChange={(e) => set("usagePattern", e.target.value as UsagePattern)}>
            {USAGE_PATTERNS.map((u) => (
              <option key={u.id} value={u.id}>
                {u.label}
              </option>
            ))}
          </Select>
        </label>
        <div className="flex flex-col gap-2 rounded-lg border border-border p-3">
          <p className="text-sm font-medium text-text">
            {T.recording} <span className="font-normal text-text-muted">{T.recordingNote}</span>
          </p>
          {recording === null || summary === null ? (
            <>
              <p className="text-xs text-text-muted">{T.recordingExplain}</p>
              <div className="flex gap-2">
                <input
                  className={FIELD_CLASS}
                  aria-label={T.addressLabel}
                  placeholder={T.addressPlaceholder}
                  value={address}
                  onChange={(e) => setAddress(e.target.value)}
                  disabled={capturing}
                />
                <Button
                  variant="secondary"
                  className="shrink-0"
                  disabled={capturing || !address.trim()}
                  onClick={() => void startCapture()}
                >
                  {capturing ? T.starting : T.start}
                </Button>
              </div>
            </>
          ) : (
            <>
              <p className="text-sm text-text" data-testid="recording-summary">
                {T.attached}
                <strong>{summary.host}</strong> · {summary.requests}
                {T.services} {summary.navigations}
                {T.pages}
              </p>
              <p className="text-xs text-text-muted">{T.previewExplain}</p>
              <div className="flex flex-wrap gap-2">
                <Button variant="secondary" disabled={previewOpen} onClick={() => void preview()}>
                  {previewOpen ? T.previewOpen : recording.confirmed ? T.previewAgain : T.preview}
                </Button>
                <Button variant="secondary" disabled={previewOpen} onClick={remove}>
                  {T.remove}
                </Button>
              </div>
              {recording.confirmed && <p className="text-sm text-success">{T.confirmed}</p>}
            </>
          )}
          {captureError && (
            <p role="alert" className="text-sm text-danger">
              {captureError}
            </p>
          )}
        </div>
        <FormError text={formError} />
        {sent && (
          <div role="status" className="rounded-lg bg-success-tint px-3 py-2 text-sm text-text">
            <p className="font-medium">{T.sent}</p>
            <p>{T.sentFollow}</p>
          </div>
        )}
        {unconfirmed && <p className="text-xs text-warning">{T.needPreview}</p>}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={onClose}>
            {sent ? T.close : T.cancel}
          </Button>
          <Button
            type="submit"
            disabled={sending || blank || unconfirmed}
            title={unconfirmed ? T.needPreview : undefined}
          >
            {sending ? T.sending : T.send}
          </Button>
        </div>
        {earlier.length > 0 && (
          <section className="flex flex-col gap-1 border-t border-border pt-3">
            <h3 className="text-sm font-semibold text-text">{T.earlier}</h3>
            <ul className="flex flex-col gap-1">
              {earlier.map((r) => (
                <li key={r.id} className="text-sm text-text" data-request={r.id}>
                  <span className="font-medium">{r.title}</span> <Badge>{REQUEST_STATUS[r.status] ?? r.status}</Badge>
                  {r.adminNote && <p className="text-xs text-text-muted">{T.answer + r.adminNote}</p>}
                </li>
              ))}
            </ul>
          </section>
        )}
      </form>
    </Modal>
  );
}
