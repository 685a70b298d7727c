// How a rule rings: the alarm window switch, the play mode, the sound, its volume and repeats.
import type { ReactNode } from "react";
import { FIELD_CLASS, Switch } from "../../components/Field";
import { Button } from "../../components/Button";
import type { AlarmSoundControls } from "../player";
import { sound_settings } from "../logic";
import { DEFAULT_SOUND_ID, sounds_by_category } from "../sounds";
import { T } from "../texts";
import type { PlayMode, Rule } from "../types";
import { interval_value, whole_value } from "./model";
import { Select } from "../../components/Select";

const MODES: readonly { mode: PlayMode; label: string; note?: string }[] = [
  { mode: "once", label: T.modeOnce },
  { mode: "periodic", label: T.modePeriodic },
  { mode: "silent", label: T.modeSilent, note: T.modeSilentNote },
];

export interface AlarmSoundEditorProps {
  rule: Rule;
  onChange: (fields: Partial<Rule>) => void;
  /** The dialog's player: it stops the test when the dialog closes or saves. */
  player: AlarmSoundControls;
}

export function AlarmSoundEditor({ rule, onChange, player }: AlarmSoundEditorProps) {
  const field = (label: string, control: ReactNode) => (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium text-text">{label}</span>
      {control}
    </label>
  );
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-sm font-semibold text-text">{T.soundTitle}</h3>
      <Switch
        checked={rule.showOverlay}
        onChange={(showOverlay) => onChange({ showOverlay })}
        label={T.overlaySwitch}
        hint={T.overlayHint}
      />
      <fieldset className="flex flex-col gap-1">
        <legend className="mb-1 text-sm font-medium text-text">{T.playModeLabel}</legend>
        {MODES.map(({ mode, label, note }) => (
          <label key={mode} className="flex items-center gap-1.5 text-sm text-text">
            <input
              type="radio"
              name="alarm-play-mode"
              checked={rule.playMode === mode}
              onChange={() => onChange({ playMode: mode })}
            />
            {label}
            {note && <span className="text-text-muted">{note}</span>}
          </label>
        ))}
      </fieldset>
      {rule.playMode !== "silent" && (
        <>
          {field(
            T.sound,
            <Select
              aria-label={T.sound}
              value={rule.sound || DEFAULT_SOUND_ID}
              onChange={(e) => onChange({ sound: e.target.value })}
            >
              {sounds_by_category().map(({ category, sounds }) => (
                <optgroup key={category.id} label={category.label}>
                  {sounds.map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.name}
                    </option>
                  ))}
                </optgroup>
              ))}
            </Select>,
          )}
          <label className="flex flex-col gap-1 text-sm">
            <span className="flex justify-between font-medium text-text">
              {T.volume}
              <span className="font-normal text-text-muted">{T.volumeOf(rule.volume)}</span>
            </span>
            <input
              type="range"
              min={0}
              max={100}
              step={5}
              value={rule.volume}
              onChange={(e) => onChange({ volume: Number(e.target.value) })}
            />
          </label>
          <Button
            variant="secondary"
            onClick={() => (player.isPlaying ? player.stop() : player.play(sound_settings(rule)))}
          >
            {player.isPlaying ? T.stopSound : T.testSound}
          </Button>
        </>
      )}
      {rule.playMode === "periodic" && (
        <>
          {field(
            T.interval,
            <input
              type="number"
              step={0.5}
              min={0.5}
              className={FIELD_CLASS}
              value={rule.periodicIntervalSec}
              onChange={(e) => onChange({ periodicIntervalSec: interval_value(e.target.value) })}
            />,
          )}
          {field(
            T.count,
            <input
              type="number"
              min={0}
              step={1}
              className={FIELD_CLASS}
              value={rule.periodicCount}
              onChange={(e) => onChange({ periodicCount: whole_value(e.target.value) })}
            />,
          )}
        </>
      )}
    </section>
  );
}
