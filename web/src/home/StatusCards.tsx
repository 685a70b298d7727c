import { useState } from "react";
import { useHiddenBuiltinIds } from "../cloud/sessionStore";
import { useConsultationTracking } from "../consultation/tracking";
import { consultation_status_label } from "../consultation/tracking";
import { is_hidden_for_user } from "../lib/modules";
import { useNightDutySettings } from "../consultation/consultationStore";
import { HbysAuthDialog } from "../hbys/HbysAuthDialog";
import { CONNECTION_LOST_LABEL, useHbysSummary } from "../hbys/authStore";
import type { PageId } from "../types";
import { SummaryCard } from "./SummaryCard";

/** The HBYS, night-duty and consultation cards of the home page's summary strip. */
export function StatusCards({
  sidecarReady,
  onNavigate,
}: {
  sidecarReady: boolean;
  onNavigate: (page: PageId) => void;
}) {
  const hbys = useHbysSummary();
  const nightDuty = useNightDutySettings((s) => s.enabled);
  const tracking = useConsultationTracking();
  const hidden = useHiddenBuiltinIds();
  const [dialog, setDialog] = useState(false);

  const consultationHidden = is_hidden_for_user("consultation-alarm", hidden);
  const status = tracking.status;
  const pending = status.kind === "known" && status.pending > 0;

  return (
    <>
      <SummaryCard
        label="HBYS"
        value={
          hbys.connected ? "Bağlı" : hbys.connecting ? "Bağlanıyor…" : hbys.lost ? CONNECTION_LOST_LABEL : "Bağlı değil"
        }
        tone={hbys.connected ? "success" : hbys.lost ? "warning" : hbys.error ? "danger" : "text"}
        hint={hbys.connected ? undefined : "Yetkilendir ›"}
        onClick={hbys.connected ? undefined : () => setDialog(true)}
      />
      <SummaryCard
        label="Nöbet"
        value={nightDuty ? "Açık" : "Kapalı"}
        tone={nightDuty ? "success" : "muted"}
        onClick={() => onNavigate("settings")}
      />
      <SummaryCard
        label="Konsültasyon"
        value={consultationHidden ? "—" : consultation_status_label(status)}
        tone={pending ? "warning" : "muted"}
        hint={!consultationHidden && status.kind === "off" ? "Başlat ›" : undefined}
        onClick={consultationHidden ? undefined : () => onNavigate("consultation-alarm")}
      />
      {dialog && <HbysAuthDialog sidecarReady={sidecarReady} onClose={() => setDialog(false)} />}
    </>
  );
}
