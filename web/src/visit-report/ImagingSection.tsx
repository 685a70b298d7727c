// The imaging section: reports by modality. Report texts are text nodes, never markup.
import { format_date_full } from "../lib/turkish";
import { Badge, Empty, SectionFrame } from "./frame";
import { exam_name, imaging_model } from "./imaging";
import type { Radiology } from "./records";
import { T } from "./texts";

function ImagingRecord({ r }: { r: Radiology }) {
  return (
    <details className="vr-imaging py-0.5">
      <summary className="cursor-pointer">
        <span className="text-text-muted">{format_date_full(r.tarih)}</span>{" "}
        <span className="font-semibold" title={r.kodAdi}>
          {exam_name(r.kodAdi)}
        </span>{" "}
        {r.onayPersonel && <span className="text-xs text-text-muted">{r.onayPersonel}</span>}
      </summary>
      <div className="mt-1 space-y-1 pl-4">
        {r.istemAciklama.trim() && (
          <div>
            <span className="text-text-muted">{T.imaging.request}</span>
            {r.istemAciklama}
          </div>
        )}
        <p className="whitespace-pre-wrap">{r.raporPlain.trim() || "—"}</p>
      </div>
    </details>
  );
}

export function ImagingSection({ list }: { list: Radiology[] }) {
  const m = imaging_model(list);
  if (m.groups.length === 0) {
    return (
      <SectionFrame id="radiology">
        <Empty>{T.imaging.empty}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="radiology" count={m.groups.reduce((n, g) => n + g.records.length, 0)}>
      <p className="mb-2 text-xs text-text-muted">{m.summary}</p>
      {m.groups.map((g) => (
        <div key={g.modality} className="mb-2">
          <h4 className="font-semibold">
            {g.label} <Badge tone="muted">{g.records.length}</Badge>
          </h4>
          {g.subGroups
            ? g.subGroups.map((s) => (
                <div key={s.altTip} className="ml-2">
                  <h5 className="text-xs font-semibold text-text-muted">
                    {s.altTip} ({s.records.length})
                  </h5>
                  {s.records.map((r, i) => (
                    <ImagingRecord key={i} r={r} />
                  ))}
                </div>
              ))
            : g.records.map((r, i) => <ImagingRecord key={i} r={r} />)}
        </div>
      ))}
    </SectionFrame>
  );
}
