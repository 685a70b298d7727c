// The orders, consultations and clinical notes sections. Record texts are text nodes, never markup.
import { formatDateFull } from "../lib/turkish";
import { noteDays, orderConsultations } from "./clinical";
import { Empty, SectionFrame } from "./frame";
import { Table, td } from "./parts";
import type { ClinicalNote, Consultation, Order } from "./records";
import { T } from "./texts";

export function OrdersSection({ list }: { list: Order[] }) {
  return (
    <SectionFrame id="order" count={list.length}>
      {list.length === 0 ? (
        <Empty>{T.orders.empty}</Empty>
      ) : (
        <Table head={T.orders.cols}>
          {list.map((o, i) => (
            <tr key={i}>
              <td className={td}>{o.ilacAdi}</td>
              <td className={td}>{o.doz}</td>
              <td className={td}>{o.gun ?? "—"}</td>
            </tr>
          ))}
        </Table>
      )}
    </SectionFrame>
  );
}

export function ConsultSection({ list }: { list: Consultation[] }) {
  if (list.length === 0) {
    return (
      <SectionFrame id="consult">
        <Empty>{T.consult.empty}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="consult" count={list.length}>
      <div className="space-y-2">
        {orderConsultations(list).map((c, i) => (
          <article
            key={i}
            data-answered={c.sonucAciklama.trim() ? "1" : "0"}
            className={`rounded border px-3 py-2 ${c.sonucAciklama.trim() ? "border-border" : "border-warning"}`}
          >
            <div className="flex flex-wrap gap-x-3">
              <span className="font-semibold">{c.birim}</span>
              <span>{c.doktor}</span>
              <span className="text-text-muted">{formatDateFull(c.tarih)}</span>
            </div>
            <div className="mt-1 grid gap-2 sm:grid-cols-2">
              <div className="rounded bg-bg-secondary px-2 py-1">
                <div className="text-xs font-semibold text-text-muted">{T.consult.request}</div>
                <p className="whitespace-pre-wrap">{c.istemSebebi}</p>
              </div>
              <div className="rounded bg-bg-secondary px-2 py-1">
                <div className="text-xs font-semibold text-text-muted">{T.consult.result}</div>
                <p className="whitespace-pre-wrap">{c.sonucAciklama}</p>
              </div>
            </div>
          </article>
        ))}
      </div>
    </SectionFrame>
  );
}

export function NotesSection({ list }: { list: ClinicalNote[] }) {
  if (list.length === 0) {
    return (
      <SectionFrame id="clinical-notes">
        <Empty>{T.notes.empty}</Empty>
      </SectionFrame>
    );
  }
  const days = noteDays(list);
  return (
    <SectionFrame id="clinical-notes" count={list.length}>
      <div className="space-y-1">
        {days.map((d, i) => (
          <details key={d.key} open={i === 0} className="vr-note-day rounded border border-border px-3 py-1">
            <summary className="cursor-pointer">
              <span className="font-semibold">{formatDateFull(d.date)}</span>{" "}
              <span className="text-text-muted">{T.notes.count(d.notes.length)}</span>{" "}
              <span className="text-xs text-text-muted">{d.doctors.join(", ")}</span>
            </summary>
            {d.notes.length === 1 ? (
              // Most days hold one note: its text alone, without the frames a day of several needs.
              <p className="mt-1 whitespace-pre-wrap">{d.notes[0].izlem}</p>
            ) : (
              <div className="mt-1 space-y-2">
                {d.notes.map((n, j) => (
                  <div key={j}>
                    <div className="text-xs font-semibold text-text-muted">{n.doktor}</div>
                    <p className="whitespace-pre-wrap">{n.izlem}</p>
                  </div>
                ))}
              </div>
            )}
          </details>
        ))}
      </div>
    </SectionFrame>
  );
}
