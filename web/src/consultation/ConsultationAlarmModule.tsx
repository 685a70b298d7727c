// "Konsültasyon Bildirimi": tracking, the list of the unit's consultation requests, the poll
// interval, the HBYS connection and re-login state, night duty and the event log. Kept mounted
// by the frame, so tracking, events and alarms go on from any page.
import { useEffect, useRef, useState } from "react";
import type { ModulePageProps } from "../lib/modules";
import { useStorageUserGeneration } from "../lib/storageUserStore";
import { Button } from "../components/Button";
import { useHbysSummary } from "../hbys/authStore";
import { invoke_logged } from "../lib/ipc";
import { listen_event } from "../shell/adapter";
import { useProblemReportStore } from "../support/problemReportStore";
import type { AlarmSlots } from "./alarmSlots";
import { ConsultationDetailDialog } from "./ConsultationDetailDialog";
import { ConsultationList } from "./ConsultationList";
import { EventLogPanel } from "./EventLogPanel";
import { logEvent } from "./eventLogStore";
import { intervalText } from "./format";
import { Header } from "./Header";
import { NightDutyPanel } from "./NightDutyPanel";
import { PollFrequencyDialog } from "./PollFrequencyDialog";
import { connectionLight, fetchNowButton, listIsStale, nightDutyButton, warningBanner } from "./status";
import { RELOGIN, useReloginStatus } from "./reloginStore";
import {
  pendingCount,
  UNIT_SELECTION,
  useConsultationStore,
  useNightDutySettings,
  useTrackerSettings,
} from "./consultationStore";
import { clockText } from "./format";
import { T } from "./texts";
import { useConsultationPolling } from "./useConsultationPolling";
import { useConsultations } from "./useConsultations";

/** Whether the served doctor has an automatic-login account saved (the native side answers the
 *  doctor's own mark), asked again whenever the doctor or one of `deps` changes. A failed question
 *  keeps the previous answer of the same doctor only: never the one of the doctor before. */
function useHasSavedAccount(storageUser: number, deps: readonly unknown[]): boolean {
  const [answer, setAnswer] = useState({ storageUser, hasSaved: false });
  useEffect(() => {
    let live = true;
    invoke_logged<{ hasSaved?: unknown }>("hbys_get_credentials_info").then(
      (info) => live && setAnswer({ storageUser, hasSaved: info?.hasSaved === true }),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [storageUser, ...deps]);
  return answer.storageUser === storageUser && answer.hasSaved;
}

/** An event-log line each time `value` turns on or off (it starts as off). */
function useTransitionLines(value: boolean, on: () => void, off: () => void): void {
  const previous = useRef(false);
  useEffect(() => {
    if (value === previous.current) return;
    previous.current = value;
    if (value) on();
    else off();
  });
}

export interface ConsultationAlarmModuleProps extends ModulePageProps {
  /** The alarm screens, handed in by the frame. */
  alarms: AlarmSlots;
}

export function ConsultationAlarmModule({ sidecarReady, active, alarms }: ConsultationAlarmModuleProps) {
  const { Host: AlarmHost, HeaderBadges: AlarmHeaderBadges, SideColumn: AlarmSideColumn } = alarms;
  const { items, loading, error, markRead, fetchNow } = useConsultations();
  useConsultationPolling();

  // What the screen says of the session is what the page header and the status bar say: connected
  // only while the hospital system takes queries. The poll keeps asking while the session is
  // ours (its losses are what start a re-login), which is a wider test.
  const session = useHbysSummary();
  const connected = session.connected;

  const tracking = useTrackerSettings((s) => s.enabled);
  const intervalSecs = useTrackerSettings((s) => s.intervalSecs);
  const setTracking = useTrackerSettings((s) => s.setEnabled);
  const setIntervalSecs = useTrackerSettings((s) => s.setIntervalSecs);
  const nightDuty = useNightDutySettings((s) => s.enabled);
  const setNightDuty = useNightDutySettings((s) => s.setEnabled);
  const relogin = useReloginStatus((s) => s.status);
  const openReport = useProblemReportStore((s) => s.open);
  const lastFetchedAt = useConsultationStore((s) => s.lastFetchedAt);

  const [panelOpen, setPanelOpen] = useState(false);
  const [frequencyOpen, setFrequencyOpen] = useState(false);
  const [detailId, setDetailId] = useState<string | null>(null);
  // The saved accounts are the storage user's: asked again once the native side serves another.
  const storageUser = useStorageUserGeneration();
  const hasSaved = useHasSavedAccount(storageUser, [connected, nightDuty, panelOpen]);

  // The watchdog's session events, while the module is mounted.
  useEffect(() => {
    const apply = useReloginStatus.getState().apply;
    const subscriptions = RELOGIN.map((r) => listen_event(r.event, () => apply(r.event)));
    return () => {
      for (const s of subscriptions) void s.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  useTransitionLines(
    sidecarReady,
    () => logEvent(T.engineReady, "success"),
    () => logEvent(T.engineGone, "warning"),
  );
  useTransitionLines(
    connected,
    () => logEvent(T.hbysConnectedLine, "success"),
    () => logEvent(T.hbysDisconnectedLine, "warning"),
  );

  const pending = pendingCount(items);
  const detail = detailId === null ? null : (items.find((c) => c.id === detailId) ?? null);
  const light = connectionLight({
    sidecarReady,
    connected,
    connecting: session.connecting,
    lost: session.lost,
    error,
  });
  const stale = listIsStale(items.length, connected, tracking);
  const banner = warningBanner(connected, nightDuty, hasSaved);
  const fetchBtn = fetchNowButton(connected, tracking);

  // Hidden behind another page, the module keeps watching (hooks above, alarms below) but draws
  // none of its screen: a long list is not re-rendered on every poll while nobody sees it.
  if (!active) {
    return (
      <div data-module="consultation-alarm" data-active={false}>
        <AlarmHost />
      </div>
    );
  }

  return (
    <div className="flex min-h-full flex-col gap-4" data-module="consultation-alarm" data-active={active}>
      <AlarmHost />
      <Header
        light={light}
        alarmBadges={<AlarmHeaderBadges />}
        nightDuty={{ ...nightDutyButton(nightDuty, hasSaved), on: nightDuty }}
        onNightDuty={() => setPanelOpen(true)}
        relogin={relogin}
        error={error}
        onReport={() => openReport(T.reportPrefill(error ?? ""))}
        tracking={tracking}
        connected={connected}
        onTracking={() => {
          if (tracking) setTracking(false);
          else {
            setTracking(true);
            setNightDuty(true);
          }
        }}
      />

      {banner !== null && (
        <div
          role="status"
          data-banner={banner}
          className="flex flex-wrap items-center gap-3 rounded-xl border border-warning bg-warning-tint px-4 py-3 text-sm"
        >
          {banner === "duty-off" ? (
            <p className="flex-1 text-text">
              <strong>{T.bannerDutyOffTitle}</strong> {T.bannerDutyOffBody}
            </p>
          ) : (
            <p className="flex-1 text-text">
              <strong>{T.bannerNoAccountTitle}</strong> {T.bannerNoAccountBody1}
              <strong>{T.bannerNoAccountBody2}</strong>
              {T.bannerNoAccountBody3}
            </p>
          )}
          <Button
            variant="secondary"
            className="!px-3 !py-1"
            onClick={() => (banner === "duty-off" ? setNightDuty(true) : setPanelOpen(true))}
          >
            {banner === "duty-off" ? T.bannerDutyOffButton : T.bannerNoAccountButton}
          </Button>
        </div>
      )}

      <div className="grid min-h-0 flex-1 grid-cols-1 gap-4 lg:grid-cols-[minmax(0,1fr)_20rem]">
        <section className="flex min-w-0 flex-col gap-3 rounded-xl border border-border bg-bg p-4">
          <div className="flex flex-wrap items-center gap-3">
            <h3 className="text-base font-semibold text-text">
              {T.heading} <span className="font-normal text-text-muted">{T.headingCount(pending)}</span>
            </h3>
            <span className="ml-auto flex items-center gap-2">
              <Button
                variant="secondary"
                className="!px-3 !py-1 text-xs"
                title={T.intervalTip}
                onClick={() => setFrequencyOpen(true)}
              >
                {T.intervalButton(intervalText(intervalSecs))}
              </Button>
              <Button
                className="!px-3 !py-1 text-xs"
                disabled={fetchBtn.disabled}
                title={fetchBtn.tip}
                onClick={() => void fetchNow()}
              >
                {T.fetchNow}
              </Button>
            </span>
          </div>
          <p className="text-xs text-text-muted">
            {T.trackedUnit}
            {UNIT_SELECTION.birimAdi}
          </p>
          {stale && (
            <p role="status" data-stale-list className="text-xs font-medium text-warning">
              {T.staleList(lastFetchedAt === null ? null : clockText(new Date(lastFetchedAt).toISOString()))}
            </p>
          )}
          <ConsultationList
            items={items}
            stale={stale}
            loading={loading}
            onToggleRead={(id, read) => void markRead(id, read)}
            onOpen={(item) => setDetailId(item.id)}
          />
        </section>
        <aside className="flex min-w-0 flex-col gap-4">
          <AlarmSideColumn />
        </aside>
      </div>

      <EventLogPanel />

      {detail !== null && (
        <ConsultationDetailDialog
          item={detail}
          onToggleRead={(id, read) => void markRead(id, read)}
          onClose={() => setDetailId(null)}
        />
      )}
      {frequencyOpen && (
        <PollFrequencyDialog
          intervalSecs={intervalSecs}
          onApply={setIntervalSecs}
          onClose={() => setFrequencyOpen(false)}
        />
      )}
      {panelOpen && <NightDutyPanel sidecarReady={sidecarReady} onClose={() => setPanelOpen(false)} />}
    </div>
  );
}
