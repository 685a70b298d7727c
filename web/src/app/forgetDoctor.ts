// What the page keeps in memory for the signed-in doctor, emptied when that doctor leaves (sign-out,
// "Hesap Değiştir", another sign-in): the consultation list with its query time and error, the
// event log, the re-login status, the alarm state and rules, the hospital session as the page knew
// it, the run's question on screen, and the key backup's new tries and waiting requests: each store
// forgets with an action of its own. The subscriptions stay: the page goes on hearing the native
// side for the next doctor. Nothing stored for the doctor is touched: it is theirs when they come
// back (night duty, each doctor's own, follows the signed-in doctor in the frame's consultation
// part; a key backup kept on this device waits for their next turn).
import { useAlarmStore } from "../alarms/alarmStore";
import { usePromptStore } from "../automations/promptStore";
import { useConsultationStore } from "../consultation/consultationStore";
import { useEventLog } from "../consultation/eventLogStore";
import { useReloginStatus } from "../consultation/reloginStore";
import { useAuthStore } from "../hbys/authStore";
import { forgetDoctorsBackupWork } from "../keys/backup";

export function forgetDoctor(): void {
  useConsultationStore.getState().forgetDoctor();
  useEventLog.getState().clear();
  useReloginStatus.getState().reset();
  useAlarmStore.getState().forgetDoctor();
  useAuthStore.getState().forgetSession();
  usePromptStore.getState().forgetDoctor();
  forgetDoctorsBackupWork();
}
