// The cultures section: one card per culture or blood set, the viral panel last. Record texts are
// text nodes, never markup.
import { formatDateShort, formatDateTime } from "../lib/turkish";
import { cultureCards, susceptibilityTone, type CultureCard, type CultureRecordView, type ViralPanel } from "./culture";
import { Badge, CopyButton, Empty, SectionFrame } from "./frame";
import { Table, td } from "./parts";
import type { Extras } from "./records";
import { T } from "./texts";

const STATUS_CLASS = {
  growth: "text-danger font-semibold",
  "no-growth": "text-success",
  pending: "text-text-muted",
  none: "text-text-muted",
} as const;

function PanicLines({ list }: { list: Extras["cultures"][number]["panik"] }) {
  return (
    <>
      {list.map((p, i) => (
        <div key={i} className="flex flex-wrap items-center gap-2 rounded bg-danger-tint px-2 py-1 text-danger">
          <span className="font-semibold">{T.panic.inCulture}</span>
          <span>{p.mesaj}</span>
          <span className="text-text-muted">{formatDateShort(p.tarih)}</span>
          <CopyButton text={p.mesaj} />
        </div>
      ))}
    </>
  );
}

function RecordDetails({ r }: { r: CultureRecordView }) {
  const c = r.culture;
  return (
    <div className="mt-1 space-y-1 pl-4">
      <PanicLines list={c.panik} />
      {c.mikroskopi.trim() && (
        <div>
          <span className="text-text-muted">{T.culture.microscopy}</span>
          {c.mikroskopi}
        </div>
      )}
      {c.organizmalar.map((o, i) => (
        <div key={i} className="vr-organism">
          <div className="font-semibold italic">
            {o.organizma}
            {o.koloni && <span className="font-normal not-italic text-text-muted"> ({o.koloni})</span>}
          </div>
          {o.antibiyogramlar.length === 0 ? (
            <Empty>{T.culture.noAntibiogram}</Empty>
          ) : (
            <Table head={[T.culture.antibiotic, T.culture.mic, T.culture.susceptibility]}>
              {o.antibiyogramlar.map((a, j) => {
                const tone = susceptibilityTone(a.duyarlilik);
                const cls = {
                  danger: "text-danger font-semibold",
                  warning: "text-warning font-semibold",
                  success: "text-success",
                  muted: "text-text-muted",
                }[tone];
                return (
                  <tr key={j}>
                    <td className={td}>{a.antibiyotik}</td>
                    <td className={`${td} font-mono`}>{a.sonuc}</td>
                    <td className={`${td} ${cls}`} data-tone={tone}>
                      {a.duyarlilik}
                    </td>
                  </tr>
                );
              })}
            </Table>
          )}
        </div>
      ))}
    </div>
  );
}

// The line's parts sit straight in the record's row or summary: a wrapper per record would only
// add an element to every culture of a long stay.
function RecordLine({ r }: { r: CultureRecordView }) {
  const parts = (
    <>
      <span className="font-semibold">{r.label}</span>
      <span className={STATUS_CLASS[r.status]} data-status={r.status}>
        {r.resultText}
      </span>
    </>
  );
  if (!r.expandable) return <div className="vr-record py-0.5 [&>*]:mr-2">{parts}</div>;
  return (
    <details className="vr-record py-0.5">
      <summary className="cursor-pointer [&>*]:mr-2">{parts}</summary>
      <RecordDetails r={r} />
    </details>
  );
}

function CardHeaderParts({ card }: { card: CultureCard }) {
  return (
    <>
      <span className={`font-semibold ${card.status === "growth" ? "text-danger" : ""}`}>{card.label}</span>
      <Badge tone="muted">{card.records.length}</Badge>
      {card.requestDate && (
        <span
          className="whitespace-nowrap text-xs text-text-muted"
          title={T.culture.requestHint + formatDateTime(card.requestDate)}
        >
          {T.culture.request}
          {formatDateShort(card.requestDate)}
        </span>
      )}
      {card.resultDate && (
        <span
          className="whitespace-nowrap text-xs text-text-muted"
          title={T.culture.resultHint + formatDateTime(card.resultDate)}
        >
          {T.culture.result}
          {formatDateShort(card.resultDate)}
        </span>
      )}
      <span className={STATUS_CLASS[card.status]} data-status={card.status}>
        {card.statusText}
      </span>
    </>
  );
}

function CardView({ card }: { card: CultureCard }) {
  const tone = card.status === "growth" ? "border-danger" : "border-border";
  if (!card.grouped && card.records.length === 1) {
    return (
      <div data-card={card.category} className={`vr-card rounded border ${tone} px-3 py-2`}>
        <span className="[&>*]:mr-3">
          <CardHeaderParts card={card} />
        </span>
        <RecordDetails r={card.records[0]} />
      </div>
    );
  }
  return (
    <details data-card={card.category} className={`vr-card rounded border ${tone} px-3 py-2`}>
      <summary className="cursor-pointer [&>*]:mr-3">
        <CardHeaderParts card={card} />
      </summary>
      <div className="mt-1 space-y-0.5">
        {card.records.map((r, i) => (
          <RecordLine key={i} r={r} />
        ))}
      </div>
    </details>
  );
}

function ViralCard({ panel }: { panel: ViralPanel }) {
  const any = panel.positives > 0;
  return (
    <div
      data-card="viral-panel"
      className={`vr-card rounded border px-3 py-2 ${any ? "border-danger" : "border-border"}`}
    >
      <div className="mb-1 flex flex-wrap items-baseline gap-3">
        <span className="font-semibold">Solunum Yolu Viral Panel</span>
        <span className={any ? "font-semibold text-danger" : "text-success"}>
          {any ? T.culture.viralPositive(panel.positives) : T.culture.viralNegative(panel.rows.length)}
        </span>
      </div>
      <Table head={T.culture.viralCols}>
        {panel.rows.map((r, i) => (
          <tr
            key={i}
            data-growth={r.growth}
            className={
              r.growth === "positive" ? "bg-danger-tint text-danger" : r.growth === "negative" ? "text-success" : ""
            }
          >
            <td className={td}>{r.name}</td>
            <td className={`${td} font-semibold`}>{r.result}</td>
            <td className={`${td} whitespace-nowrap`} title={formatDateTime(r.date)}>
              {formatDateShort(r.date)}
            </td>
          </tr>
        ))}
      </Table>
    </div>
  );
}

export function CultureSection({ cultures }: { cultures: Extras["cultures"] }) {
  if (cultures.length === 0) {
    return (
      <SectionFrame id="culture">
        <Empty>{T.culture.empty}</Empty>
      </SectionFrame>
    );
  }
  const { cards, viral } = cultureCards(cultures);
  return (
    <SectionFrame id="culture" count={cultures.length}>
      <div className="space-y-2">
        {cards.map((c) => (
          <CardView key={c.key} card={c} />
        ))}
        {viral && <ViralCard panel={viral} />}
      </div>
    </SectionFrame>
  );
}
