import { useState } from "react";
import { cloud_request } from "../cloud/client";
import { cloud_error_message } from "../cloud/errors";
import { Button, FormActions } from "../components/Button";
import { TextAreaField, TextField } from "../components/Field";
import { Modal } from "../components/Modal";
import { SelectField } from "../components/Select";
import { useSubmit } from "../components/useSubmit";
import {
  feedback_body,
  FEEDBACK_TEXT as T,
  FEEDBACK_TYPES,
  MESSAGE_MAX,
  SUBJECT_MAX,
  type FeedbackType,
} from "./problemReport";

/** The contact dialog: a question, a wish or a fault, sent to the team as typed. */
export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const [type, setType] = useState<FeedbackType>("question");
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const { status, busy, error, submit } = useSubmit({
    check: () => feedback_body(type, subject, message),
    send: (checked) => cloud_request("feedback.send", checked.body),
    errorText: cloud_error_message,
  });

  return (
    <Modal onClose={onClose} closeOnEscape={false} closeOnOverlay={false} ariaLabel={T.title} size="lg">
      {status === "done" ? (
        <div className="flex flex-col gap-3 text-sm">
          <h2 className="text-lg font-semibold text-success">{T.doneTitle}</h2>
          <p className="text-text-muted">{T.doneBody}</p>
          <div className="flex justify-end">
            <Button onClick={onClose}>{T.close}</Button>
          </div>
        </div>
      ) : (
        <form
          noValidate
          className="flex flex-col gap-3 text-sm"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <h2 className="text-lg font-semibold text-text">{T.title}</h2>
          <p className="text-text-muted">{T.intro}</p>
          <SelectField label={T.type} value={type} onChange={(e) => setType(e.target.value as FeedbackType)}>
            {FEEDBACK_TYPES.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </SelectField>
          <TextField
            label={T.subject}
            maxLength={SUBJECT_MAX}
            placeholder={T.subjectPlaceholder}
            value={subject}
            onChange={(e) => setSubject(e.target.value)}
          />
          <TextAreaField
            label={T.message}
            rows={6}
            max={MESSAGE_MAX}
            placeholder={T.messagePlaceholder}
            value={message}
            onChange={setMessage}
          />
          <FormActions
            error={error}
            busy={busy}
            lockCancel
            cancelText={T.cancel}
            submitText={T.send}
            busyText={T.sending}
            onCancel={onClose}
          />
        </form>
      )}
    </Modal>
  );
}
