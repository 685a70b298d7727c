// The cloud notification posted for every new alarm activation, and what it says about the
// consultations behind it. Only the rule name, the hospital system's consultation ids,
// department names, counts and the longest wait leave the device; no patient reference.
import { cloud_request } from "../cloud/client";
import type { ActiveAlarm } from "./types";

export const DISPATCH_FAILED = "[alarm] cloud dispatch fail:";
export const NOTIFICATION_KIND = "alarm.consultation";

/** What the alarm code reads of a consultation of the list. */
export interface AlarmConsultation {
  id: string;
  department: string;
  priority: string;
  ageMinutes: number;
  triage: string;
}

export interface TriggerMeta {
  ruleName: string;
  consultationCount: number;
  departments?: string[];
  priorityCounts?: { urgent?: number; normal?: number };
  maxWaitMinutes?: number;
}

/** The consultations of the list that the alarm names, in list order. */
export function alarmConsultations<C extends AlarmConsultation>(alarm: ActiveAlarm, items: readonly C[]): C[] {
  const ids = new Set(alarm.consultationIds);
  return items.filter((c) => ids.has(c.id));
}

export function build_trigger_meta(alarm: ActiveAlarm, items: readonly AlarmConsultation[]): TriggerMeta {
  const found = alarmConsultations(alarm, items);
  const meta: TriggerMeta = { ruleName: alarm.ruleName, consultationCount: found.length };
  const departments = [...new Set(found.map((c) => c.department).filter((d) => d !== ""))].sort();
  if (departments.length > 0) meta.departments = departments;
  if (found.length > 0) {
    const urgent = found.filter((c) => c.priority === "urgent").length;
    const normal = found.length - urgent;
    meta.priorityCounts = {};
    if (urgent > 0) meta.priorityCounts.urgent = urgent;
    if (normal > 0) meta.priorityCounts.normal = normal;
  }
  const maxWait = Math.max(0, ...found.map((c) => c.ageMinutes));
  if (maxWait > 0) meta.maxWaitMinutes = maxWait;
  return meta;
}

/** Base64 of the UTF-8 JSON of the alarm's four keys. Not encrypted: the cloud's contract takes
 *  this body as it is, whatever the key's name says. */
export function encryptedPayload(alarm: ActiveAlarm): string {
  const json = JSON.stringify({
    ruleId: alarm.ruleId,
    ruleName: alarm.ruleName,
    triggeredAt: alarm.triggeredAt,
    consultationIds: alarm.consultationIds,
  });
  // btoa takes Latin-1 only; the bytes of the UTF-8 text go through it one by one.
  let binary = "";
  for (const byte of new TextEncoder().encode(json)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** Posts the notification; a failure is only logged, and nothing retries. */
export async function dispatch_alarm_notification(
  alarm: ActiveAlarm,
  items: readonly AlarmConsultation[],
): Promise<void> {
  try {
    await cloud_request("notifications.create", {
      kind: NOTIFICATION_KIND,
      encryptedPayload: encryptedPayload(alarm),
      sendMail: true,
      triggerMeta: build_trigger_meta(alarm, items),
    });
  } catch (e) {
    console.warn(DISPATCH_FAILED, e);
  }
}
