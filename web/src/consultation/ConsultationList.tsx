// The module's list: every stored request, the longest-waiting first.
import { ConsultationRow } from "./ConsultationRow";
import { sortByWaiting } from "./format";
import { T } from "./texts";
import type { ConsultationView } from "./types";
import { EmptyState } from "../components/EmptyState";

export interface ConsultationListProps {
  items: readonly ConsultationView[];
  loading: boolean;
  /** The list is not current: the rows' waiting times are those of the last query. */
  stale?: boolean;
  onToggleRead?: (id: string, read: boolean) => void;
  onOpen?: (item: ConsultationView) => void;
}

export function ConsultationList({ items, loading, stale = false, onToggleRead, onOpen }: ConsultationListProps) {
  if (items.length === 0) {
    return <EmptyState className="py-8 text-center" text={loading ? T.loading : T.empty} />;
  }
  // A poll changes every row's waiting time; rows out of view skip their layout until scrolled to
  // (each keeps the height it was last laid out at), so a poll over thousands of rows lays out
  // only what shows.
  return (
    <div
      className="flex flex-col gap-2 *:[contain-intrinsic-size:auto_4.5rem] *:[content-visibility:auto]"
      data-consultation-list
      data-stale={stale}
    >
      {sortByWaiting(items).map((c) => (
        <ConsultationRow key={c.id} item={c} stale={stale} onToggleRead={onToggleRead} onOpen={onOpen} />
      ))}
    </div>
  );
}
