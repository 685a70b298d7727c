// Pieces the report's sections share: bold text, a value coloured against its range, a table and
// its cell style. Record texts are text nodes, never markup.
import type { ReactNode } from "react";
import { flag_value, normalise_result_text, type Flag } from "./results";

export const B = ({ children }: { children: ReactNode }) => <strong>{children}</strong>;

const FLAG_CLASS: Record<Flag, string> = {
  high: "vr-high font-bold text-lab-high-text bg-lab-high-bg rounded px-1",
  low: "vr-low font-bold text-lab-low-text bg-lab-low-bg rounded px-1",
  normal: "",
};

export function Value({ value, range, title }: { value: string; range: string; title?: string }) {
  const flag = flag_value(value, range);
  return (
    <span data-flag={flag} className={FLAG_CLASS[flag]} title={title}>
      {normalise_result_text(value)}
    </span>
  );
}

export function Table(props: { head: readonly ReactNode[]; children: ReactNode; className?: string }) {
  return (
    <div className="overflow-x-auto">
      <table className={`w-full border-collapse text-sm ${props.className ?? ""}`}>
        <thead>
          <tr className="border-b border-border text-left text-xs text-text-muted">
            {props.head.map((h, i) => (
              <th key={i} className="px-2 py-1 font-semibold">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{props.children}</tbody>
      </table>
    </div>
  );
}

export const td = "border-b border-border px-2 py-1 align-top";
