// `AlarmStore`: the alarm state and rules as the native side last gave them, the actions that
// change them through the alarm commands, and `useAlarms`, which loads them, follows the
// "alarm:state" event and posts a cloud notification for every new activation.
import { useEffect, useRef } from "react";
import { create } from "zustand";
import { useStorageUserGeneration } from "../lib/storageUserStore";
import { invoke_logged } from "../lib/ipc";
import { errorText } from "../lib/uiLog";
import { events } from "../shell/events";
import { useShellEvent } from "../shell/useShellEvent";
import { logEvent, useConsultationStore } from "./host";
import { newActivations, rememberTriggers } from "./logic";
import { dispatch_alarm_notification } from "./notification";
import { T } from "./texts";
import type { AlarmRules, AlarmState } from "./types";
import { currentTurn, forgetAtChange, isLive } from "../shell/doctorTurn";

const EMPTY_STATE: AlarmState = { active: [], snoozed: [] };
const EMPTY_RULES: AlarmRules = { rules: [] };

export interface AlarmStoreState {
  state: AlarmState;
  rules: AlarmRules;
  /** The rules document last asked for while saves are queued (each change builds on it, so a
   *  quick second change never drops the first); null when no save is pending. */
  intended: AlarmRules | null;
  /** The rule saves, one after another in the order asked. */
  saveQueue: Promise<unknown>;
  setState: (state: AlarmState) => void;
  setRules: (rules: AlarmRules) => void;
  /** The doctor left: their alarm state and rules go until the next doctor's are loaded. */
  forgetDoctor: () => void;
  reset: () => void;
}

export const useAlarmStore = create<AlarmStoreState>()((set) => ({
  state: EMPTY_STATE,
  rules: EMPTY_RULES,
  intended: null,
  saveQueue: Promise.resolve(),
  setState: (state) => set({ state }),
  setRules: (rules) => set({ rules }),
  forgetDoctor: () => set({ state: EMPTY_STATE, rules: EMPTY_RULES }),
  reset: () => {
    set({ state: EMPTY_STATE, rules: EMPTY_RULES, intended: null, saveQueue: Promise.resolve() });
  },
}));
forgetAtChange(() => useAlarmStore.getState().forgetDoctor());

export const useAlarmState = () => useAlarmStore((s) => s.state);
export const useAlarmRules = () => useAlarmStore((s) => s.rules);
/** The rules the editor shows and builds on: the pending document, else the saved one. */
export const useEditedRules = () => useAlarmStore((s) => s.intended ?? s.rules);

const store = () => useAlarmStore.getState();

/** The document the next change builds on. */
export function latestRules(): AlarmRules {
  return store().intended ?? store().rules;
}

async function stateCommand(cmd: string, args: object = {}): Promise<AlarmState> {
  const turn = currentTurn();
  const next = await invoke_logged<AlarmState>(cmd, args);
  // The answer is the asking doctor's: after a change it is not the next doctor's state.
  if (isLive(turn)) store().setState(next);
  return next;
}

export function dismiss(ruleId: string): Promise<AlarmState> {
  return stateCommand("alarm_dismiss", { ruleId });
}

export function dismissAll(): Promise<AlarmState> {
  return stateCommand("alarm_dismiss_all");
}

export async function snooze(ruleId: string, minutes: number): Promise<AlarmState> {
  const next = await stateCommand("alarm_snooze", { ruleId, minutes });
  logEvent(T.snoozeDone(minutes), "info");
  return next;
}

export function cancelSnooze(ruleId: string): Promise<AlarmState> {
  return stateCommand("alarm_cancel_snooze", { ruleId });
}

/**
 * Saves the whole document with `alarm_set_rules`; it becomes `rules` only once saved. Saves run
 * one after another in the order asked. A failed save keeps the stored rules and says so in the
 * event log, since the editor's dialog is already closed.
 */
export function updateRules(document: AlarmRules): Promise<void> {
  useAlarmStore.setState({ intended: document });
  const run = store().saveQueue.then(async () => {
    try {
      await invoke_logged("alarm_set_rules", { rules: document });
      store().setRules(document);
    } catch (e) {
      logEvent(T.saveFailed(errorText(e)), "warning");
      throw e;
    } finally {
      // The last queued save has settled: the editor shows the stored rules again.
      if (store().intended === document) useAlarmStore.setState({ intended: null });
    }
  });
  useAlarmStore.setState({ saveQueue: run.catch(() => {}) });
  return run;
}

export async function loadAlarms(): Promise<void> {
  const turn = currentTurn();
  try {
    const [state, rules] = await Promise.all([
      invoke_logged<AlarmState>("alarm_get_state"),
      invoke_logged<AlarmRules>("alarm_get_rules"),
    ]);
    if (!isLive(turn)) return;
    store().setState(state);
    store().setRules(rules);
  } catch (e) {
    console.warn(T.firstLoadFailed, e);
  }
}

export interface UseAlarms {
  state: AlarmState;
  rules: AlarmRules;
  dismiss: typeof dismiss;
  dismissAll: typeof dismissAll;
  snooze: typeof snooze;
  cancelSnooze: typeof cancelSnooze;
  updateRules: typeof updateRules;
}

/** The alarm hook of the module; mounted once, by the module's alarm host. */
export function useAlarms(): UseAlarms {
  const state = useAlarmState();
  const rules = useAlarmRules();
  // Trigger times of the previous event only: the initial load and command results leave it.
  const remembered = useRef(new Map<string, string>());
  // At mount, and again whenever the native side serves another storage user (its rules).
  const storageUser = useStorageUserGeneration();
  useEffect(() => {
    void loadAlarms();
  }, [storageUser]);
  useShellEvent(events.alarmState, (payload) => {
    store().setState(payload);
    const items = useConsultationStore.getState().items;
    for (const alarm of newActivations(remembered.current, payload)) void dispatch_alarm_notification(alarm, items);
    remembered.current = rememberTriggers(payload);
  });
  return { state, rules, dismiss, dismissAll, snooze, cancelSnooze, updateRules };
}
