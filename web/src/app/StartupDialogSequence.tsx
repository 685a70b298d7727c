import { useCallback, useState } from "react";
import { KvkkNoticeDialog } from "../account/KvkkNoticeDialog";
import { ackKvkk, isKvkkNoticeDue } from "../account/kvkk";
import { useCloudUser } from "../cloud/sessionStore";
import { ChangelogDialog } from "../updates/ChangelogDialog";
import { AppTranslocationWarning } from "./AppTranslocationWarning";

export type StartupStep = "translocation" | "post-update" | "kvkk";

/** The personal-data notice for the signed-in user, while it is due. */
function KvkkStep() {
  const userId = useCloudUser()?.id ?? null;
  // The user whose notice was closed in this layout; a change of user checks again.
  const [closedFor, setClosedFor] = useState<string | null>(null);
  if (!userId || closedFor === userId || !isKvkkNoticeDue(userId)) return null;
  return (
    <KvkkNoticeDialog
      onClose={() => {
        ackKvkk(userId);
        setClosedFor(userId);
      }}
    />
  );
}

/**
 * The start-up dialogs, one after the other. While `blocked` (a key screen is up) nothing shows,
 * and the step is kept.
 */
export function StartupDialogSequence({ blocked }: { blocked: boolean }) {
  const [step, setStep] = useState<StartupStep>("translocation");
  const toKvkk = useCallback(() => setStep("kvkk"), []);
  if (blocked) return null;
  if (step === "translocation") return <AppTranslocationWarning onDone={() => setStep("post-update")} />;
  if (step === "post-update") return <ChangelogDialog onDone={toKvkk} />;
  return <KvkkStep />;
}
