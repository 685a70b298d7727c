// One patient's visit record of one run, for the doctor at the bedside: header, panic banner,
// fetch-health notice and the clinical sections in one of two layouts.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { LocalDataApi } from "../lib/localData";
import { FetchNotice, PanicBanner, ReportHeader } from "./frame";
import { headerModel, noticeModel } from "./header";
import { groupResults, reclassify } from "./results";
import { readExtras, readMeta, type Extras } from "./records";
import { AllergiesSection, DiagnosesSection, WarningsSection } from "./AlertSections";
import { CeibaSection } from "./CeibaSection";
import { ConsultSection, NotesSection, OrdersSection } from "./ClinicalSections";
import { CultureSection } from "./CultureSection";
import { ImagingSection } from "./ImagingSection";
import { LabSection } from "./LabSection";
import { ScreeningSection } from "./ScreeningSection";
import type { SectionId } from "./texts";
import { LabTrendSection } from "./TrendSection";

export type ReportLayout = "classic" | "two-col";

export interface ReportPatient {
  id: string;
  name?: string | null;
  /** The patient record; read with `patient_read_meta` when absent. */
  meta?: unknown;
  /** The visit record of the run (its `extras` are shown). */
  visit: unknown;
}

export type Sections = Record<SectionId, ReactNode>;

const CLASSIC: SectionId[] = [
  "lab-trend",
  "lab",
  "culture",
  "ceiba",
  "screening",
  "radiology",
  "order",
  "consult",
  "clinical-notes",
];
const TWO_COL: SectionId[] = [
  "lab-trend",
  "lab",
  "culture",
  "ceiba",
  "screening",
  "radiology",
  "order",
  "clinical-notes",
];

// A section with nothing to show renders nothing, and its empty cell is hidden (`empty:hidden`):
// it takes no place, so the other side of the top row or the next section moves up into it.
function TopRow({ s }: { s: Sections }) {
  return (
    <div className="vr-top flex flex-col gap-3 md:flex-row [&:not(:has(>:not(:empty)))]:hidden">
      <div className="min-w-0 empty:hidden md:flex-1">{s.diagnoses}</div>
      <div className="flex min-w-0 flex-col gap-3 empty:hidden md:flex-1">
        {s.warnings}
        {s.allergies}
      </div>
    </div>
  );
}

/** The sections one under the other. */
export function ClassicLayout({ notice, sections }: { notice: ReactNode; sections: Sections }) {
  return (
    <div className="vr-layout flex flex-col gap-3" data-layout="classic">
      {notice}
      <TopRow s={sections} />
      {CLASSIC.map(
        (id) =>
          sections[id] && (
            <div key={id} className="empty:hidden">
              {sections[id]}
            </div>
          ),
      )}
    </div>
  );
}

/** The sections in a two-column grid, consultations at full width below. */
export function TwoColLayout({ notice, sections }: { notice: ReactNode; sections: Sections }) {
  return (
    <div className="vr-layout flex flex-col gap-3" data-layout="two-col">
      {notice}
      <TopRow s={sections} />
      <div className="grid items-start gap-3 lg:grid-cols-2">
        {TWO_COL.map(
          (id) =>
            sections[id] && (
              <div key={id} className="min-w-0 empty:hidden">
                {sections[id]}
              </div>
            ),
        )}
      </div>
      {sections.consult}
    </div>
  );
}

/** Every section of a visit record, built once for either layout. */
/** `admission` is the record's `yatis` (empty when unknown); `trend` replaces the trend section. */
export function reportSections(visit: unknown, layout: ReportLayout, admission: string, trend?: ReactNode): Sections {
  return sectionsOf(readExtras(visit), layout, admission, trend);
}

function sectionsOf(x: Extras, layout: ReportLayout, admission: string, trend?: ReactNode): Sections {
  const moved = reclassify(x);
  const rows = groupResults(moved.labs);
  const compact = layout === "two-col";
  return {
    diagnoses: <DiagnosesSection list={x.diagnoses} />,
    warnings: <WarningsSection list={x.warnings} health={x.fetchHealth.warnings} />,
    allergies: <AllergiesSection list={x.allergies} health={x.fetchHealth.allergies} warnings={x.warnings} />,
    "lab-trend": trend ?? <LabTrendSection rows={rows} orders={x.orders} admission={admission} />,
    lab: <LabSection rows={rows} compact={compact} />,
    culture: <CultureSection cultures={moved.cultures} />,
    ceiba: <CeibaSection ceiba={x.ceiba} />,
    screening: <ScreeningSection results={moved.screening} compact={compact} />,
    radiology: <ImagingSection list={x.radiology} />,
    order: <OrdersSection list={x.orders} />,
    consult: <ConsultSection list={x.consultations} />,
    "clinical-notes": <NotesSection list={x.clinicalNotes} />,
  };
}

export function VisitReport({ patient, layout }: { patient: ReportPatient; layout: ReportLayout }) {
  const given = patient.meta !== undefined;
  const [read, setRead] = useState<{ id: string; meta: unknown } | null>(null);
  useEffect(() => {
    if (given) return;
    let live = true;
    LocalDataApi.patientReadMeta(patient.id).then(
      (meta) => live && setRead({ id: patient.id, meta }),
      // The failure is in the log already; the header then shows what the patient carries.
      () => live && setRead({ id: patient.id, meta: null }),
    );
    return () => {
      live = false;
    };
  }, [given, patient.id]);
  const meta = given ? patient.meta : read?.id === patient.id ? read.meta : null;
  const record = readMeta(meta);
  const header = headerModel(record, patient.name);
  const admission = record.yatis;
  const { sections, notice, panic } = useMemo(() => {
    const x = readExtras(patient.visit);
    return {
      sections: sectionsOf(x, layout, admission),
      notice: <FetchNotice notice={noticeModel(x.fetchHealth)} />,
      panic: x.panikBildirimleri,
    };
  }, [patient.visit, layout, admission]);
  const Layout = layout === "two-col" ? TwoColLayout : ClassicLayout;
  return (
    <div className="vr-report flex flex-col gap-3" data-patient-id={patient.id}>
      <ReportHeader header={header} />
      <PanicBanner notices={panic} />
      <Layout notice={notice} sections={sections} />
    </div>
  );
}
