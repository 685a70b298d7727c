// The screening section: antigen and PCR results and the rectal swabs.
import { format_date_short } from "../lib/turkish";
import { Empty, SectionFrame } from "./frame";
import { EarlierCells, latest_hint } from "./LabSection";
import { Table, td, Value } from "./parts";
import type { Extras } from "./records";
import { screening_model, split_findings } from "./screening";
import { T } from "./texts";

export function ScreeningSection({ results, compact }: { results: Extras["screening"]; compact: boolean }) {
  const m = screening_model(results);
  if (m.antigen.length === 0 && m.rectal.length === 0) {
    return (
      <SectionFrame id="screening">
        <Empty>{T.screening.empty}</Empty>
      </SectionFrame>
    );
  }
  const columns = compact ? 5 : 10;
  return (
    <SectionFrame id="screening" count={m.antigen.length + m.rectal.length}>
      <h4 className="mb-1 text-xs font-semibold uppercase text-text-muted">{T.screening.antigen}</h4>
      {m.antigen.length === 0 ? (
        <Empty>{T.screening.antigenEmpty}</Empty>
      ) : (
        <Table head={[T.lab.test, T.lab.latest, ...Array.from({ length: columns }, (_, i) => String(i + 1))]}>
          {m.antigen.map((row, i) => (
            <tr key={i}>
              <th scope="row" className={`${td} text-left font-semibold`}>
                {row.name}
              </th>
              <td className={td} title={latest_hint(row)}>
                {split_findings(row.sonuc).map((f, j) => (
                  <span key={j} className="block">
                    <Value value={f} range={row.range} />
                  </span>
                ))}
                <span className="block text-[10px] text-text-muted">{format_date_short(row.tarih)}</span>
              </td>
              <EarlierCells row={row} earlier={row.earlier} columns={columns} />
            </tr>
          ))}
        </Table>
      )}
      <h4 className="mb-1 mt-3 text-xs font-semibold uppercase text-text-muted">{T.screening.rectal}</h4>
      {m.rectal.length === 0 ? (
        <Empty>{T.screening.rectalEmpty}</Empty>
      ) : (
        <ul className="space-y-1">
          {m.rectal.map((r, i) => (
            <li
              key={i}
              data-tone={r.tone}
              className={`flex flex-wrap gap-2 rounded border px-2 py-1 ${
                r.tone === "positive"
                  ? "border-danger bg-danger-tint text-danger"
                  : r.tone === "negative"
                    ? "border-success bg-success-tint text-success"
                    : "border-border"
              }`}
            >
              <span className="font-semibold">{r.name}</span>
              <span className="text-text-muted">{format_date_short(r.date)}</span>
              <span>{r.result}</span>
            </li>
          ))}
        </ul>
      )}
    </SectionFrame>
  );
}
