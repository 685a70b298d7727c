// Shows the visit report of one patient and run read through the real storage commands, for
// end-to-end checks: ?run=<run id>&patient=<patient id>&layout=classic|two-col. The patient
// record is left to the report, which reads it with patient_read_meta.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { LocalDataApi } from "../src/lib/localData";
import { errorText } from "../src/lib/uiLog";
import { applyStoredTheme } from "../src/theme/themes";
import { VisitReport, type ReportLayout } from "../src/visit-report/VisitReport";

applyStoredTheme();

const query = new URLSearchParams(location.search);
const runId = query.get("run") ?? "";
const patientId = query.get("patient") ?? "";
const layout: ReportLayout = query.get("layout") === "two-col" ? "two-col" : "classic";

function Harness() {
  const [state, setState] = useState<{ visit: unknown; name: string | null } | string | null>(null);
  useEffect(() => {
    Promise.all([LocalDataApi.patientReadVisit(patientId, runId), LocalDataApi.indexRead()]).then(
      ([visit, index]) => {
        const entry = (index as Record<string, { ad?: unknown }> | null)?.[patientId];
        setState({ visit, name: typeof entry?.ad === "string" ? entry.ad : null });
      },
      (e) => setState(errorText(e)),
    );
  }, []);
  if (state === null) return <p>Yükleniyor...</p>;
  if (typeof state === "string") return <p role="alert">{state}</p>;
  return (
    <main className="mx-auto max-w-[1400px] p-3" data-ready="1">
      <VisitReport patient={{ id: patientId, name: state.name, visit: state.visit }} layout={layout} />
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
