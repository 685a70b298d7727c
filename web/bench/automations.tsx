// A running automation card taking 5,000 log events, each rendered as it arrives, beside a plain
// list that appends the same lines to the page.
// Driven by ./automations.mjs through window.__bench.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { installFakeBridge } from "../test/fakeBridge.js";
import { AutomationCard } from "../src/automations/AutomationCard";

const AUTOMATION = { id: "servis-vizit", name: "Servis vizit", category: "vizit", session: { kind: "none" } };

function lines(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    automationId: "servis-vizit",
    level: i % 17 === 0 ? "warn" : "ok",
    message: `Hasta ${i + 1}: lab, vital ve notlar alındı`,
    channel: i % 5 === 0 ? "debug" : "user",
    timestamp: new Date(Date.UTC(2026, 11, 14, 8) + i * 1000).toISOString(),
  }));
}

const median = (times: number[]) => times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
const until = async (ok: () => boolean) => {
  while (!ok()) await new Promise((r) => setTimeout(r, 5));
};

/** Milliseconds for n log events into a running card. */
async function card(n: number): Promise<number> {
  const fake = installFakeBridge();
  fake.respond("automation_resume_state", { value: { hasCheckpoint: false, updatedAt: null, checkpoints: [] } });
  fake.respond("automation_status", { value: { current: null } });
  fake.respond("artifact_run_list", { value: [] });
  fake.defer("automation_run");
  const host = document.createElement("div");
  document.getElementById("root")!.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(<AutomationCard automation={AUTOMATION} sidecarReady />));
  [...host.querySelectorAll("button")].find((b) => b.textContent === "Çalıştır")!.click();
  await until(() => fake.callsOf("automation_run").length === 1);
  const events = lines(n);
  // The native side's serialisation is not the page's work: the events arrive as text, as the
  // bridge receives them, and are parsed once on arrival.
  const texts = events.map((e) => JSON.stringify(e));
  const t0 = performance.now();
  for (const text of texts) flushSync(() => fake.fireText("sidecar:automation_log", text));
  void host.offsetHeight;
  const ms = performance.now() - t0;
  const shown = host.querySelectorAll("ul li").length;
  if (shown !== events.filter((e) => e.channel === "user").length) throw new Error(`card shows ${shown} lines`);
  root.unmount();
  host.remove();
  return ms;
}

/** Milliseconds for appending the same lines to a plain list (layout once, at the end). */
function plain(n: number): number {
  const host = document.createElement("ul");
  host.style.maxHeight = "12rem";
  host.style.overflowY = "auto";
  document.getElementById("root")!.append(host);
  const events = lines(n);
  const t0 = performance.now();
  for (const e of events) {
    if (e.channel !== "user") continue;
    const li = document.createElement("li");
    li.textContent = e.message;
    host.append(li);
  }
  host.scrollTop = host.scrollHeight;
  void host.offsetHeight;
  const ms = performance.now() - t0;
  host.remove();
  return ms;
}

async function run(kind: "card" | "plain", n: number, reps: number): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < reps; i++) times.push(kind === "card" ? await card(n) : plain(n));
  return median(times);
}

(window as unknown as { __bench: unknown }).__bench = { run };
document.getElementById("root")!.dataset.ready = "1";
