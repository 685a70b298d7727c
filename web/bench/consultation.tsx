// One "consultation:updated" payload over 5,000 stored requests: the module's store takes it and
// the sorted list re-renders, beside a plain list rendering the same rows. Driven by
// ./consultation.mjs through window.__bench.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { ConsultationList } from "../src/consultation/ConsultationList";
import { useConsultationStore } from "../src/consultation/consultationStore";
import type { ConsultationView } from "../src/consultation/types";

const TRIAGE = ["Kırmızı", "Turuncu", "Sarı", "Yeşil", ""];
const STATUS = ["pending", "accepted", "cancelled"] as const;

/** A payload of n requests; `tick` moves every age, as a later poll does. */
function payload(n: number, tick: number): ConsultationView[] {
  const out: ConsultationView[] = [];
  for (let i = 0; i < n; i++) {
    out.push({
      id: `K-${i}`,
      receivedAt: new Date(Date.UTC(2026, 11, 15) - ((i * 7919) % 600) * 60_000).toISOString(),
      department: `Servis ${i % 40}`,
      patientRef: `P-${100000 + i}`,
      priority: i % 9 === 0 ? "urgent" : "normal",
      status: STATUS[i % 3],
      requestingDept: "Dahiliye Servisi",
      requestingBranch: "İç Hastalıkları",
      patientAge: 18 + (i % 80),
      triage: TRIAGE[i % TRIAGE.length],
      istemSebebi: i % 2 ? "Ateş yüksekliği, antibiyotik önerisi" : "",
      alarmTriggered: false,
      notificationRead: i % 5 === 0,
      ageMinutes: ((i * 7919) % 600) + tick,
    });
  }
  return out;
}

function FromStore() {
  const items = useConsultationStore((s) => s.items);
  return <ConsultationList items={items} loading={false} onToggleRead={() => {}} onOpen={() => {}} />;
}

function PlainList({ rows }: { rows: readonly ConsultationView[] }) {
  return (
    <ul>
      {rows.map((c) => (
        <li key={c.id}>
          {c.department} {c.requestingBranch} · {c.patientRef} · {c.patientAge} yaş {c.istemSebebi} {c.ageMinutes} dk
          bekledi {c.receivedAt}
        </li>
      ))}
    </ul>
  );
}

const median = (times: number[]) => times.sort((a, b) => a - b)[Math.floor(times.length / 2)];

/** Median milliseconds of applying one new payload to a mounted list of n rows. */
function update(kind: "store" | "plain", n: number, reps: number): number {
  const host = document.createElement("div");
  document.getElementById("root")!.append(host);
  const root = createRoot(host);
  const first = payload(n, 0);
  useConsultationStore.getState().reset();
  if (kind === "store") {
    useConsultationStore.getState().setItems(first);
    flushSync(() => root.render(<FromStore />));
  } else {
    flushSync(() => root.render(<PlainList rows={first} />));
  }
  const times: number[] = [];
  for (let i = 1; i <= reps; i++) {
    const next = payload(n, i);
    const t0 = performance.now();
    if (kind === "store") flushSync(() => useConsultationStore.getState().setItems(next));
    else flushSync(() => root.render(<PlainList rows={next} />));
    void host.offsetHeight;
    times.push(performance.now() - t0);
  }
  root.unmount();
  host.remove();
  return median(times);
}

(window as unknown as { __bench: unknown }).__bench = { update };
document.getElementById("root")!.dataset.ready = "1";
