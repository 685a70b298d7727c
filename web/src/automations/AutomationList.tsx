// A list of automation cards: the engine's automations through a filter, in the user's order,
// without those not meant for the user's workplace.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useCloudAuth, useHiddenBuiltinIds } from "../cloud/sessionStore";
import { Button } from "../components/Button";
import { invoke_logged } from "../lib/ipc";
import { FeedbackDialog } from "../support/FeedbackDialog";
import { AutomationCard } from "./AutomationCard";
import {
  AUTOMATIONS_CHANGED,
  canOrder,
  DEFAULT_ORDER_KEY,
  displayName,
  emptyListText,
  move,
  orderAutomations,
  readDescriptors,
  readOrder,
  runFilter,
  shownAutomations,
  writeOrder,
  type AutomationDescriptor,
  type RunEntryLike,
  type RunScope,
} from "./model";
import { LIST_TEXT as T } from "./texts";

/** What the list hands to the panel of past runs under its cards. */
export interface ListRunHooks {
  runFilter: (entry: RunEntryLike) => boolean;
  displayName: (automationId: string) => string;
}

export interface AutomationListProps {
  sidecarReady: boolean;
  filter?: (a: AutomationDescriptor) => boolean;
  scope?: RunScope;
  title?: string;
  emptyText?: string;
  showFeedback?: boolean;
  orderKey?: string;
  /** Drawn under the cards with the list's run filter and name resolver. */
  below?: (hooks: ListRunHooks) => ReactNode;
}

export function AutomationList({
  sidecarReady,
  filter,
  scope,
  title = T.defaultTitle,
  emptyText = T.defaultEmpty,
  showFeedback = true,
  orderKey = DEFAULT_ORDER_KEY,
  below,
}: AutomationListProps) {
  const [all, setAll] = useState<AutomationDescriptor[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [order, setOrder] = useState<string[]>(() => readOrder(orderKey));
  const [ordering, setOrdering] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const hidden = useHiddenBuiltinIds();
  const lacksUnit = useCloudAuth((s) => {
    const workplace = s.user?.workplace as { unitId?: unknown } | null | undefined;
    return !workplace?.unitId;
  });
  const filterRef = useRef(filter);
  filterRef.current = filter;

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setAll(readDescriptors(await invoke_logged("automation_list")));
    } catch (e) {
      console.error(T.listFailed, e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (sidecarReady) void load();
  }, [sidecarReady, load]);

  useEffect(() => {
    const onChanged = () => void load();
    window.addEventListener(AUTOMATIONS_CHANGED, onChanged);
    return () => window.removeEventListener(AUTOMATIONS_CHANGED, onChanged);
  }, [load]);

  const vizitIds = useMemo(() => (all ?? []).filter((a) => a.category === "vizit").map((a) => a.id), [all]);
  const mine = useMemo(() => (all ?? []).filter((a) => !filterRef.current || filterRef.current(a)), [all]);
  const ordered = useMemo(() => orderAutomations(mine, order), [mine, order]);
  const shown = useMemo(() => shownAutomations(ordered, hidden), [ordered, hidden]);
  const hiddenCount = ordered.length - shown.length;
  const orderable = canOrder(shown.length, hiddenCount);

  const hooks = useMemo<ListRunHooks>(
    () => ({
      runFilter: runFilter(scope, vizitIds),
      displayName: (id) => displayName(id, all ?? []),
    }),
    [scope, vizitIds, all],
  );

  const moveAt = (index: number, by: -1 | 1) => {
    const next = move(
      shown.map((a) => a.id),
      index,
      by,
    );
    writeOrder(orderKey, next);
    setOrder(next);
  };

  if (!sidecarReady) return <p className="text-sm text-text-muted">{T.engineStarting}</p>;

  return (
    <section className="flex flex-col gap-4" aria-label={title}>
      <div className="flex items-center justify-between gap-3">
        <h2 className="text-lg font-semibold">
          {title}
          {all !== null && (
            <>
              {" "}
              <span className="ml-1 text-sm font-normal text-text-muted">({shown.length})</span>
            </>
          )}
        </h2>
        <div className="flex gap-2">
          {orderable && !loading && (
            <Button variant="secondary" onClick={() => setOrdering((o) => !o)}>
              {ordering ? T.orderDone : T.order}
            </Button>
          )}
          <Button variant="secondary" onClick={() => void load()} disabled={loading}>
            ↻ {T.refresh}
          </Button>
        </div>
      </div>

      {all === null ? (
        loading && <p className="text-sm text-text-muted">{T.loading}</p>
      ) : shown.length === 0 ? (
        <p className="rounded-xl border border-dashed border-border px-4 py-6 text-center text-sm text-text-muted">
          {emptyListText(mine.length, lacksUnit, emptyText)}
        </p>
      ) : (
        <div className="flex flex-col gap-3">
          {shown.map((a, i) => (
            <AutomationCard
              key={a.id}
              automation={a}
              sidecarReady={sidecarReady}
              ordering={ordering && orderable}
              onMoveUp={i > 0 ? () => moveAt(i, -1) : undefined}
              onMoveDown={i < shown.length - 1 ? () => moveAt(i, 1) : undefined}
            />
          ))}
        </div>
      )}

      {below?.(hooks)}

      {showFeedback && (
        <p className="text-center text-sm text-text-muted">
          {T.feedbackLead}{" "}
          <Button variant="link" onClick={() => setFeedbackOpen(true)}>
            {T.feedbackLink}
          </Button>
        </p>
      )}
      {feedbackOpen && <FeedbackDialog onClose={() => setFeedbackOpen(false)} />}
    </section>
  );
}
