// What a card keeps besides its run: its settings and display override in local storage, and what
// the engine and the run folders say about earlier runs (the resume point, the engine's current
// run, the recent runs).
import { useCallback, useEffect, useState } from "react";
import { invoke_logged } from "../lib/ipc";
import type { RunSummary } from "../types";
import {
  current_of,
  read_config,
  read_display,
  read_resume,
  write_config,
  write_display,
  type AutomationDescriptor,
  type ConfigValues,
  type CurrentRun,
  type DisplayOverride,
  type ResumeState,
} from "./model";
import { artifact_runs } from "./runList";

export function useCardSettings(automation: AutomationDescriptor) {
  const id = automation.id;
  const [values, setValues] = useState<ConfigValues>(() => read_config(id, automation.configSchema));
  const [display, setDisplay] = useState<DisplayOverride>(() => read_display(id));

  // Another automation behind the same card (the list reloaded): its own storage.
  const [seenId, setSeenId] = useState(id);
  if (seenId !== id) {
    setSeenId(id);
    setValues(read_config(id, automation.configSchema));
    setDisplay(read_display(id));
  }

  const changeValue = (key: string, value: unknown) => {
    setValues((v) => {
      const next = { ...v, [key]: value };
      write_config(id, next);
      return next;
    });
  };
  const changeDisplay = (d: DisplayOverride) => {
    write_display(id, d);
    setDisplay(d);
  };
  return { values, display, changeValue, changeDisplay };
}

/** Read on first display, for another automation, and whenever `ended` turns. */
export function useRunRecords(id: string, ended: boolean) {
  const [resume, setResume] = useState<ResumeState | null>(null);
  const [current, setCurrent] = useState<CurrentRun | null>(null);
  const [runs, setRuns] = useState<RunSummary[]>([]);

  const refresh = useCallback(() => {
    let live = true;
    void Promise.all([
      invoke_logged("automation_resume_state", { automationId: id }).then(read_resume, () => null),
      invoke_logged("automation_status").then(current_of, () => null),
      artifact_runs(),
    ]).then(([r, c, list]) => {
      if (!live) return;
      setResume(r);
      setCurrent(c);
      setRuns(list);
    });
    return () => {
      live = false;
    };
  }, [id]);

  useEffect(() => refresh(), [refresh, ended]);
  return { resume, current, runs, refresh };
}
