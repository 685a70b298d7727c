// The laboratory section: the panel tests with their latest and earlier values.
import { formatDateShort, formatDateTime } from "../lib/turkish";
import { Empty, SectionFrame } from "./frame";
import { labTable } from "./lab";
import { Table, td, Value } from "./parts";
import type { ResultRow } from "./results";
import { T } from "./texts";

export function EarlierCells({
  row,
  earlier,
  columns,
}: {
  row: ResultRow;
  earlier: ResultRow["earlier"];
  columns: number;
}) {
  return (
    <>
      {Array.from({ length: columns }, (_, i) => {
        const e = earlier[i];
        return (
          <td key={i} className={`${td} whitespace-nowrap`} title={e ? formatDateTime(e.tarih) : undefined}>
            {e ? (
              <>
                <Value value={e.sonuc} range={row.range} />
                <span className="block text-[10px] text-text-muted">{formatDateShort(e.tarih)}</span>
              </>
            ) : (
              <span className="text-text-subtle">—</span>
            )}
          </td>
        );
      })}
    </>
  );
}

export function latestHint(row: ResultRow): string {
  const when = formatDateTime(row.tarih);
  return row.range.trim() ? `${row.range} — ${when}` : T.lab.dateHint + when;
}

export function LabSection({ rows, compact }: { rows: ResultRow[]; compact: boolean }) {
  const table = labTable(rows);
  if (!table) {
    return (
      <SectionFrame id="lab" count={0}>
        <Empty>{T.lab.empty}</Empty>
      </SectionFrame>
    );
  }
  const columns = compact ? 5 : 10;
  return (
    <SectionFrame id="lab" count={table.filter((t) => t.row).length}>
      <p className="mb-1 text-xs text-text-muted">{T.lab.note}</p>
      <Table head={[T.lab.test, T.lab.latest, ...Array.from({ length: columns }, (_, i) => String(i + 1))]}>
        {table.map(({ test, row, earlier }) =>
          row ? (
            <tr key={test} data-test={test}>
              <th scope="row" className={`${td} text-left font-semibold`}>
                {test}
              </th>
              <td className={`${td} whitespace-nowrap`} title={latestHint(row)}>
                <Value value={row.sonuc} range={row.range} />
                <span className="block text-[10px] text-text-muted">{formatDateShort(row.tarih)}</span>
              </td>
              <EarlierCells row={row} earlier={earlier} columns={columns} />
            </tr>
          ) : (
            <tr key={test} data-test={test} title={T.lab.missingHint} className="text-text-subtle">
              <th scope="row" className={`${td} text-left font-normal`}>
                {test}
              </th>
              {Array.from({ length: columns + 1 }, (_, i) => (
                <td key={i} className={td}>
                  —
                </td>
              ))}
            </tr>
          ),
        )}
      </Table>
    </SectionFrame>
  );
}
