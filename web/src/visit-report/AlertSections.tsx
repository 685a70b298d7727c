// The diagnoses, warnings and allergies sections. Record texts are text nodes, never markup.
import type { ReactNode } from "react";
import { warnings_mention_allergy } from "./alerts";
import { Badge, Empty, SectionFrame } from "./frame";
import { B } from "./parts";
import type { Extras, PartHealth } from "./records";
import { T } from "./texts";

export function DiagnosesSection({ list }: { list: Extras["diagnoses"] }) {
  if (list.length === 0) return null;
  return (
    <SectionFrame id="diagnoses" count={list.length}>
      <ul className="space-y-1">
        {list.map((d, i) => (
          <li key={i} className="flex items-baseline gap-2">
            {d.icdKod && (
              <span className="rounded bg-accent-tint px-1.5 font-mono text-xs font-semibold text-accent">
                {d.icdKod}
              </span>
            )}
            <span>{d.adi}</span>
          </li>
        ))}
      </ul>
    </SectionFrame>
  );
}

function Alarm(props: { title: string; children: ReactNode }) {
  return (
    <div className="rounded border-2 border-danger bg-danger-tint px-3 py-2">
      <div className="font-bold text-danger">{props.title}</div>
      <p>{props.children}</p>
    </div>
  );
}

function Skipped({ title }: { title: string }) {
  return (
    <Alarm title={title}>
      {T.skippedText[0]}
      <B>{T.skippedText[1]}</B>
      {T.skippedText[2]}
    </Alarm>
  );
}

export function WarningsSection({ list, health }: { list: string[]; health: PartHealth }) {
  const w = T.warnings;
  if (health === "failed") {
    return (
      <SectionFrame id="warnings" badge={<Badge tone="danger">⚠</Badge>}>
        <Alarm title={w.failedTitle}>
          {w.failedText[0]}
          <B>{w.failedText[1]}</B>
          {w.failedText[2]}
          <B>{w.failedText[3]}</B>
          {w.failedText[4]}
        </Alarm>
      </SectionFrame>
    );
  }
  if (health === "skipped") {
    return (
      <SectionFrame id="warnings" badge={<Badge tone="danger">⚠</Badge>}>
        <Skipped title={w.skippedTitle} />
      </SectionFrame>
    );
  }
  if (list.length === 0) {
    return (
      <SectionFrame id="warnings" badge={<Badge tone="muted">0</Badge>}>
        <Empty>{w.none}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="warnings" badge={<Badge tone="warning">{list.length}</Badge>}>
      <ul className="space-y-1">
        {list.map((x, i) => (
          <li key={i} className="vr-warning rounded border border-warning bg-warning-tint px-2 py-1">
            {x}
          </li>
        ))}
      </ul>
    </SectionFrame>
  );
}

export function AllergiesSection(props: { list: string[]; health: PartHealth; warnings: string[] }) {
  const a = T.allergies;
  const mentioned = warnings_mention_allergy(props.warnings);
  if (props.health === "failed") {
    return (
      <SectionFrame id="allergies" badge={<Badge tone="danger">⚠</Badge>}>
        <Alarm title={a.failedTitle}>
          {a.failedText[0]}
          <B>{a.failedText[1]}</B>
          {a.failedText[2]}
          <B>{a.failedText[3]}</B>
          {a.failedText[4]}
        </Alarm>
      </SectionFrame>
    );
  }
  if (props.health === "skipped") {
    return (
      <SectionFrame id="allergies" badge={<Badge tone="danger">⚠</Badge>}>
        <Skipped title={a.skippedTitle} />
      </SectionFrame>
    );
  }
  if (props.list.length === 0) {
    return mentioned ? (
      <SectionFrame id="allergies" badge={<Badge tone="danger">⚠</Badge>}>
        <p className="rounded border border-warning bg-warning-tint px-2 py-1">
          {a.crossCheck[0]}
          <B>{a.crossCheck[1]}</B>
          {a.crossCheck[2]}
        </p>
      </SectionFrame>
    ) : (
      <SectionFrame id="allergies" badge={<Badge tone="muted">0</Badge>}>
        <Empty>{a.none}</Empty>
      </SectionFrame>
    );
  }
  return (
    <SectionFrame id="allergies" badge={<Badge tone="danger">{props.list.length}</Badge>}>
      <ul className="space-y-1">
        {props.list.map((x, i) => (
          <li
            key={i}
            className="vr-allergy rounded border border-danger bg-danger-tint px-2 py-1 font-semibold text-danger"
          >
            {x}
          </li>
        ))}
      </ul>
      {mentioned && <p className="mt-1 text-xs text-warning">{a.alsoInWarnings}</p>}
    </SectionFrame>
  );
}
