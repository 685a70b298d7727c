// "Sorgu sıklığı": minutes and seconds of the poll interval, within 15 seconds and 10 minutes.
import { useId, useState } from "react";
import { Button } from "../components/Button";
import { Modal } from "../components/Modal";
import { MAX_INTERVAL_SECS, MIN_INTERVAL_SECS } from "./stores";
import { T } from "./texts";
import { Select } from "../components/Select";

export const MINUTE_CHOICES = Array.from({ length: 11 }, (_, i) => i);
export const SECOND_CHOICES = Array.from({ length: 12 }, (_, i) => i * 5);

/** The refusal of a total, or null when it can be applied. */
export function frequency_error(total: number): string | null {
  if (total < MIN_INTERVAL_SECS) return T.freqTooShort(MIN_INTERVAL_SECS);
  if (total > MAX_INTERVAL_SECS) return T.freqTooLong;
  return null;
}

/** The choices a stored interval presets (seconds down to a step of 5). */
export function preset(intervalSecs: number): { minutes: number; seconds: number } {
  const secs = Math.max(0, Math.round(intervalSecs));
  return { minutes: Math.min(10, Math.floor(secs / 60)), seconds: Math.floor((secs % 60) / 5) * 5 };
}

export interface PollFrequencyDialogProps {
  intervalSecs: number;
  onApply: (totalSecs: number) => void;
  onClose: () => void;
}

export function PollFrequencyDialog({ intervalSecs, onApply, onClose }: PollFrequencyDialogProps) {
  const [start] = useState(() => preset(intervalSecs));
  const [minutes, setMinutes] = useState(start.minutes);
  const [seconds, setSeconds] = useState(start.seconds);
  const titleId = useId();
  const minId = useId();
  const secId = useId();
  const total = minutes * 60 + seconds;
  const error = frequency_error(total);
  return (
    <Modal onClose={onClose} labelledBy={titleId} size="sm">
      <div className="flex flex-col gap-3 text-sm">
        <h2 id={titleId} className="text-lg font-semibold text-text">
          {T.freqTitle}
        </h2>
        <p className="text-text-muted">
          {T.freqText1} <strong className="text-text">{T.freqText2}</strong>
          {T.freqText3} {MIN_INTERVAL_SECS}
          {T.freqText4}
        </p>
        <div className="flex gap-3">
          <div className="flex flex-1 flex-col gap-1">
            <label htmlFor={minId} className="font-medium text-text">
              {T.freqMinutes}
            </label>
            <Select id={minId} value={minutes} onChange={(e) => setMinutes(Number(e.target.value))}>
              {MINUTE_CHOICES.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </Select>
          </div>
          <div className="flex flex-1 flex-col gap-1">
            <label htmlFor={secId} className="font-medium text-text">
              {T.freqSeconds}
            </label>
            <Select id={secId} value={seconds} onChange={(e) => setSeconds(Number(e.target.value))}>
              {SECOND_CHOICES.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </Select>
          </div>
        </div>
        {error && (
          <p role="alert" className="text-danger">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={onClose}>
            {T.freqCancel}
          </Button>
          <Button
            disabled={error !== null}
            onClick={() => {
              onApply(total);
              onClose();
            }}
          >
            {T.freqApply}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
