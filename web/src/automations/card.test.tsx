// The automation card over the fake native side: start, run events, cancel, results, resume,
// reset, recent runs and its settings.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import { MANUAL_SESSION, useAuthStore } from "../hbys/authStore";
import { formatRunTime } from "../reports/model";
import { AutomationCard } from "./AutomationCard";
import { AutomationPromptDialog } from "./AutomationPromptDialog";
import { usePromptStore } from "./promptStore";
import type { AutomationDescriptor } from "./model";
import { UNITS } from "./units";
import { renderToStaticMarkup } from "react-dom/server";

let fake: FakeControl;

const VIZIT: AutomationDescriptor = {
  id: "servis-vizit",
  name: "Servis vizit",
  version: "1.2.0",
  description: "Servis hastalarını toplar.",
  category: "vizit",
  session: { kind: "none" },
  configSchema: { limit: { type: "number", label: "Hasta sınırı", default: 0 } },
};

const NO_RESUME = { hasCheckpoint: false, updatedAt: null, checkpoints: [] };

beforeEach(() => {
  fake = installFakeBridge();
  useCloudAuth.setState({ user: { id: "u1", email: "h@x.test", workplace: { orgId: "o", unitId: "u" } } });
  fake.respond("automation_resume_state", { value: NO_RESUME });
  fake.respond("automation_status", { value: { inFlight: false, current: null } });
  fake.respond("artifact_run_list", { value: [] });
  fake.respond("automation_cancel", { value: { cancelled: true } });
  fake.respond("automation_prompt_response", { value: { accepted: true } });
  fake.respond("artifact_open_path", { value: null });
});
afterEach(() => {
  vi.useRealTimers();
});

function card(automation: AutomationDescriptor = VIZIT, sidecarReady = true) {
  return render(<AutomationCard automation={automation} sidecarReady={sidecarReady} />);
}

async function startRun(automation: AutomationDescriptor = VIZIT) {
  const runAnswer = fake.defer("automation_run");
  card(automation);
  await userEvent.click(await screen.findByRole("button", { name: "Çalıştır" }));
  await waitFor(() => expect(fake.callsOf("automation_run")).toHaveLength(1));
  return runAnswer;
}

const fire = (event: string, payload: unknown) => act(() => fake.fire("sidecar:" + event, payload));

describe("starting", () => {
  it("sends the start arguments and shows the run starting", async () => {
    localStorage.setItem("nuvak:config:servis-vizit", JSON.stringify({ limit: 4 }));
    useAuthStore.setState({ currentAccount: { id: MANUAL_SESSION, isManual: true } });
    await startRun();
    expect(fake.callsOf("automation_run")[0].args).toEqual({
      source: "prod",
      automationId: "servis-vizit",
      accountId: "manual-session",
      storageUserId: "u1",
      config: { limit: 4 },
    });
    expect(screen.getByText("Başlatılıyor...")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Çalışıyor" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Durdur" })).toBeTruthy();
  });

  it("refuses an automation that needs an HBYS session while none is open, without a call", async () => {
    card({ ...VIZIT, session: { kind: "hbys-web" } });
    await userEvent.click(screen.getByRole("button", { name: "Çalıştır" }));
    expect(
      await screen.findByText("HBYS bağlantısı yok. Sağ üstteki “Yetkilendir” ile HBYS oturumu açın."),
    ).toBeTruthy();
    expect(screen.getByRole("img", { name: "Son çalıştırma başarısız" })).toBeTruthy();
    expect(fake.callsOf("automation_run")).toHaveLength(0);
  });

  it("runs it once the session is connected", async () => {
    useAuthStore.setState({
      currentAccount: { id: MANUAL_SESSION, isManual: true },
      sessionStates: { [MANUAL_SESSION]: { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" } },
    });
    await startRun({ ...VIZIT, session: { kind: "hbys-web" } });
  });

  const ENGINE_GONE = "Engine hazır değil. Lütfen birkaç saniye bekleyip tekrar deneyin.";
  it.each([
    ["the engine is not running", "Sidecar not running", ENGINE_GONE],
    ["the engine ended while it had the run", "Response channel closed", ENGINE_GONE],
    [
      "another run is under way",
      "Sidecar returned error: [RUN_IN_PROGRESS] Another run is in progress",
      "Şu anda başka bir otomasyon koşusu sürüyor. O bitince yeniden deneyin.",
    ],
    [
      "the engine refused it otherwise",
      "Sidecar returned error: [UNKNOWN_AUTOMATION] Unknown automation: servis-vizit",
      "Sidecar returned error: [UNKNOWN_AUTOMATION] Unknown automation: servis-vizit",
    ],
  ])("a rejected start (%s) fails the card with its text, the start text gone", async (_, rejection, shown) => {
    const answer = await startRun();
    answer.reject(rejection);
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByRole("img", { name: "Son çalıştırma başarısız" })).toBeTruthy();
    expect(screen.queryByText("Başlatılıyor...")).toBeNull();
    // Unsubscribing is asynchronous on the bridge: the listener goes soon after the card fails.
    await waitFor(() => expect(fake.listenerCount("sidecar:automation_progress")).toBe(0));
  });

  it.each([
    [false, {}, "Sidecar bağlantısı bekleniyor..."],
    [true, {}, "Çalıştırmadan önce en az bir birim seçin (ayarlar)."],
    [true, { birimler: [UNITS[0].id] }, undefined],
  ])("engine ready %s, values %j: Çalıştır hint %s", (ready, values, hint) => {
    localStorage.setItem("nuvak:config:u", JSON.stringify(values));
    card({ ...VIZIT, id: "u", configSchema: { birimler: { type: "birim-select", label: "Birimler" } } }, ready);
    const run = screen.getByRole("button", { name: "Çalıştır" }) as HTMLButtonElement;
    expect(run.disabled).toBe(hint !== undefined);
    expect(run.getAttribute("title") ?? undefined).toBe(hint);
  });
});

describe("run events", () => {
  it("takes progress and log of its run, then completes with a report, files and recent runs", async () => {
    const answer = await startRun();
    fire("automation_progress", { runId: "r/1", automationId: "servis-vizit", percent: 40, message: "Adım 2/5" });
    expect(screen.getByText("%40")).toBeTruthy();
    expect(screen.getByText("Adım 2/5")).toBeTruthy();
    fire("automation_log", { level: "ok", message: "Adım 2 tamam", timestamp: "2026-12-14T09:00:00Z" });
    fire("automation_log", { level: "info", message: "ayrıntı", channel: "debug" });
    expect(screen.getByText("Durum (1)")).toBeTruthy();
    fire("automation_progress", { runId: "r/9", automationId: "baska", percent: 90, message: "başkası" });
    fire("automation_log", { automationId: "baska", message: "başkasının satırı" });
    expect(screen.queryByText("başkası")).toBeNull();
    expect(screen.queryByText("başkasının satırı")).toBeNull();

    answer.resolve({ runId: "r/1" });
    await waitFor(() => expect(fake.callsOf("automation_run")).toHaveLength(1));
    await act(async () => {});
    fire("automation_progress", { runId: "r/2", percent: 70, message: "öteki koşu" });
    expect(screen.queryByText("öteki koşu")).toBeNull();
    fire("automation_lifecycle", { automationId: "baska", runId: "r/1", phase: "completed" });
    expect(screen.getByRole("img", { name: "Çalışıyor" })).toBeTruthy();

    fake.respond("artifact_run_list", {
      value: [
        {
          runId: "x",
          automationId: "servis-vizit",
          automationName: null,
          startedAt: "2026-12-14T09:00:00Z",
          finishedAt: "2026-12-14T09:01:05Z",
          status: "completed",
          progress: 100,
          fileCount: 2,
          fileCountTruncated: false,
          dir: "/out/servis-vizit/x",
        },
      ],
    });
    fire("automation_lifecycle", {
      automationId: "servis-vizit",
      runId: "r/1",
      phase: "completed",
      runResult: { data: { storageRunId: "r/1", artifactDir: "/out/servis-vizit/x", artifactFileCount: 2 } },
    });
    expect(screen.getByRole("img", { name: "Son çalıştırma başarılı" })).toBeTruthy();
    expect(screen.getByText("Rapor hazır.")).toBeTruthy();
    expect(screen.getByText("2 dosya üretildi.")).toBeTruthy();
    expect(fake.listenerCount("sidecar:automation_progress")).toBe(0);
    expect(fake.listenerCount("sidecar:automation_log")).toBe(0);

    // The window is titled by the automation and the run's start, never by the run's id.
    fake.respond("run_read_meta", { value: { runId: "r/1", startedAt: "2026-12-14T09:00:00Z" } });
    await userEvent.click(screen.getByRole("button", { name: "Raporu aç" }));
    await waitFor(() => expect(fake.windows.has("report-r_1")).toBe(true));
    expect(fake.callsOf("run_read_meta").at(-1)!.args).toEqual({ runId: "r/1" });
    expect(fake.windows.get("report-r_1")).toEqual({
      url: "index.html?reportRun=r%2F1",
      title: "Rapor — Servis vizit · " + formatRunTime("2026-12-14T09:00:00Z"),
      width: 1200,
      height: 800,
      center: true,
    });
    // A second click focuses the window it opened (a second create would be refused).
    await userEvent.click(screen.getByRole("button", { name: "Raporu aç" }));
    expect(fake.windows.size).toBe(1);

    await userEvent.click(screen.getByRole("button", { name: "Çıktıları aç" }));
    expect(fake.callsOf("artifact_open_path").at(-1)!.args).toEqual({ path: "/out/servis-vizit/x" });

    await userEvent.click(await screen.findByRole("button", { name: /Son koşular \(1\)/ }));
    const row = within(screen.getByRole("list", { name: "Son koşular" })).getByRole("listitem");
    expect(row.textContent).toContain("Tamamlandı");
    expect(row.textContent).toContain("1 dk 5 sn");
    expect(row.textContent).toContain("2 dosya");
  });

  it("shows debug lines with their time only with 'Geliştirici logları', and keeps the tick", async () => {
    await startRun();
    fire("automation_log", { level: "ok", message: "kullanıcı satırı", timestamp: "2026-12-14T09:00:00Z" });
    fire("automation_log", { level: "info", message: "iç ayrıntı", channel: "debug" });
    expect(screen.queryByText("iç ayrıntı")).toBeNull();
    await userEvent.click(screen.getByRole("checkbox", { name: "Geliştirici logları" }));
    expect(screen.getByText("Durum (2)")).toBeTruthy();
    expect(screen.getByText("[debug]")).toBeTruthy();
    expect(localStorage.getItem("nuvak:show-debug-logs")).toBe("1");
  });

  it("keeps every line of a long run in order, as the markup of a line has it, through the debug switch", async () => {
    await startRun();
    const lines = Array.from({ length: 150 }, (_, i) => ({
      level: ["ok", "warn", "error", "info"][i % 4],
      message: i === 7 ? "" : `Hasta ${i}: işlem tamam`,
      channel: i % 3 === 0 ? "debug" : "user",
      timestamp: i % 5 === 0 ? null : new Date(Date.UTC(2026, 11, 14, 6, 0, i)).toISOString(),
    }));
    const list = () => screen.getByRole("list", { name: "Durum" });
    // The lines stand at once; the count over them follows at the next frame.
    const expectShown = async (upTo: number, debug: boolean) => {
      const shown = lines.slice(0, upTo).filter((l) => debug || l.channel === "user");
      expect(list().innerHTML).toBe(renderToStaticMarkup(<>{shown.map((l, i) => lineMarkup(l, debug, i))}</>));
      expect(await screen.findByText(`Durum (${shown.length})`)).toBeTruthy();
    };
    for (const l of lines.slice(0, 100)) fire("automation_log", l);
    await expectShown(100, false);
    // The newest line that shows sits under the progress too, in its level's colour.
    expect((await screen.findByText("Hasta 98: işlem tamam", { selector: "p" })).className).toBe("text-danger");

    await userEvent.click(screen.getByRole("checkbox", { name: "Geliştirici logları" }));
    await expectShown(100, true);
    expect((await screen.findByText("Hasta 99: işlem tamam", { selector: "p" })).className).toBe("text-text-muted");
    for (const l of lines.slice(100, 120)) fire("automation_log", l);
    await expectShown(120, true);
    expect((await screen.findByText("Hasta 119: işlem tamam", { selector: "p" })).className).toBe("text-text-muted");

    await userEvent.click(screen.getByRole("checkbox", { name: "Geliştirici logları" }));
    await expectShown(120, false);
    for (const l of lines.slice(120)) fire("automation_log", l);
    await expectShown(150, false);
    expect((await screen.findByText("Hasta 149: işlem tamam", { selector: "p" })).className).toBe("text-warning");
  });

  it("starts the next run with an empty log", async () => {
    await startRun();
    fire("automation_log", { level: "ok", message: "ilk koşunun satırı" });
    fire("automation_lifecycle", { automationId: "servis-vizit", runId: "q", phase: "failed", error: "x" });
    await userEvent.click(screen.getByRole("button", { name: "Sıfırla" }));
    fake.defer("automation_run");
    await userEvent.click(screen.getByRole("button", { name: "Çalıştır" }));
    expect(screen.getByText("Henüz log yok")).toBeTruthy();
    fire("automation_log", { level: "ok", message: "ikinci koşunun satırı" });
    expect(screen.getByRole("list", { name: "Durum" }).textContent).toBe("ikinci koşunun satırı");
    expect(screen.getByText("Durum (1)")).toBeTruthy();
  });

  it("a failed lifecycle without a message reads 'Bilinmeyen hata'", async () => {
    await startRun();
    fire("automation_lifecycle", { automationId: "servis-vizit", runId: "q", phase: "failed" });
    expect(screen.getByText("Bilinmeyen hata")).toBeTruthy();
  });

  it("shows an observation output and opens its folder", async () => {
    await startRun();
    const observation = {
      sendDir: "/out/o/send",
      dir: "/out/o",
      files: ["ozet.md"],
      findings: [{ file: "ozet.md" }],
      screens: [],
      interruptions: [],
      unreadable: {},
    };
    fire("automation_lifecycle", {
      automationId: "servis-vizit",
      phase: "completed",
      runResult: { data: { observationOutput: observation } },
    });
    expect(screen.getByText("Gözlem çıktısı hazır.")).toBeTruthy();
    expect(screen.getByText("Hasta verisine benzeyen alan var, göndermeden önce bakın.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Klasörü aç" }));
    expect(fake.callsOf("artifact_open_path").at(-1)!.args).toEqual({ path: "/out/o/send" });
    fake.respond("artifact_open_path", { error: "Çıktı kökü dışında" });
    await userEvent.click(screen.getByRole("button", { name: "Klasörü aç" }));
    expect(await screen.findByText("Gözlem klasörü açılamadı: Çıktı kökü dışında")).toBeTruthy();
  });
});

describe("cancel", () => {
  it.each([
    ["another automation runs", { current: { state: "running", automationId: "baska" } }, false],
    ["nothing runs yet", { current: null }, false],
    [
      "another run id of the same automation",
      { current: { state: "running", automationId: "servis-vizit", runId: "r0" } },
      false,
    ],
    ["this run", { current: { state: "running", automationId: "servis-vizit", runId: "r1" } }, true],
  ])("%s → cancel sent: %s", async (_n, status, sent) => {
    const answer = await startRun();
    answer.resolve({ runId: "r1" });
    await act(async () => {});
    fake.respond("automation_status", { value: status });
    await userEvent.click(screen.getByRole("button", { name: "Durdur" }));
    expect(screen.getByText("Emin misiniz?")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Evet" }));
    if (sent) {
      await waitFor(() => expect(fake.callsOf("automation_cancel")).toHaveLength(1));
      expect(screen.getByText("İptal ediliyor...")).toBeTruthy();
    } else {
      expect(await screen.findByText("Koşu sırada bekliyor; başladığında durdurabilirsiniz.")).toBeTruthy();
      expect(fake.callsOf("automation_cancel")).toHaveLength(0);
    }
  });

  // What was said about stopping belongs to the running run: its end takes it away.
  it.each([
    ["cancelled after İptal ediliyor...", "this", "cancelled", "Son çalıştırma iptal edildi"],
    ["completed after İptal ediliyor...", "this", "completed", "Son çalıştırma başarılı"],
    ["completed while it was queued", "queued", "completed", "Son çalıştırma başarılı"],
    ["failed while it was queued", "queued", "failed", "Son çalıştırma başarısız"],
  ])("a run %s shows only its end", async (_n, asked, phase, mark) => {
    const answer = await startRun();
    answer.resolve({ runId: "r1" });
    await act(async () => {});
    fake.respond("automation_status", {
      value: { current: asked === "this" ? { state: "running", automationId: "servis-vizit", runId: "r1" } : null },
    });
    await userEvent.click(screen.getByRole("button", { name: "Durdur" }));
    await userEvent.click(screen.getByRole("button", { name: "Evet" }));
    const said = asked === "this" ? "İptal ediliyor..." : "Koşu sırada bekliyor; başladığında durdurabilirsiniz.";
    expect(await screen.findByText(said)).toBeTruthy();

    fire("automation_lifecycle", {
      automationId: "servis-vizit",
      runId: "r1",
      phase,
      ...(phase === "failed" ? { error: { message: "HBYS yanıt vermedi" } } : {}),
    });
    expect(screen.getByRole("img", { name: mark })).toBeTruthy();
    expect(screen.queryByText(said)).toBeNull();
  });

  it("'Hayır' keeps the run going", async () => {
    await startRun();
    await userEvent.click(screen.getByRole("button", { name: "Durdur" }));
    await userEvent.click(screen.getByRole("button", { name: "Hayır" }));
    expect(screen.getByRole("button", { name: "Durdur" })).toBeTruthy();
    expect(fake.callsOf("automation_cancel")).toHaveLength(0);
  });

  it("ends the card after 15 s without a 'cancelled' lifecycle, and a lifecycle in time drops the timer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fake.respond("automation_status", { value: { current: { state: "running", automationId: "servis-vizit" } } });
    await startRun();
    const stop = async () => {
      fireEvent.click(screen.getByRole("button", { name: "Durdur" }));
      fireEvent.click(screen.getByRole("button", { name: "Evet" }));
      await waitFor(() => expect(screen.getByText("İptal ediliyor...")).toBeTruthy());
    };
    await stop();
    await act(async () => vi.advanceTimersByTime(14_900));
    expect(screen.getByRole("img", { name: "Çalışıyor" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(200));
    expect(screen.getByText("İptal sinyali gönderildi ancak otomasyon yanıt vermedi.")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Son çalıştırma iptal edildi" })).toBeTruthy();

    // Again, but the engine answers in time: the timer must not touch the next state.
    fireEvent.click(screen.getByRole("button", { name: "Sıfırla" }));
    const second = fake.defer("automation_run");
    fireEvent.click(screen.getByRole("button", { name: "Çalıştır" }));
    await waitFor(() => expect(fake.callsOf("automation_run")).toHaveLength(2));
    await stop();
    fire("automation_lifecycle", { automationId: "servis-vizit", phase: "cancelled" });
    expect(screen.getByRole("img", { name: "Son çalıştırma iptal edildi" })).toBeTruthy();
    expect(vi.getTimerCount()).toBe(0);
    second.resolve({ runId: "r2" });
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(screen.queryByText("İptal sinyali gönderildi ancak otomasyon yanıt vermedi.")).toBeNull();
  });
});

describe("resume and reset", () => {
  const twoCheckpoints = {
    hasCheckpoint: true,
    updatedAt: "2026-12-14T09:05:00Z",
    checkpoints: [
      { key: "checkpoint", updatedAt: "2026-12-14T09:05:00Z" },
      { key: "checkpoint-prova", updatedAt: null },
      { key: "checkpoint-gece", updatedAt: null },
    ],
  };

  it("offers resume with the banner, and resumes with the resume flag", async () => {
    fake.respond("automation_resume_state", {
      value: { hasCheckpoint: true, updatedAt: null, checkpoints: [{ key: "checkpoint", updatedAt: null }] },
    });
    fake.defer("automation_run");
    card();
    expect(
      await screen.findByText(
        "Yarım kalan koşu var. Kaldığı yerden devam edebilir ya da sıfırlayıp baştan başlatabilirsiniz.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Çalıştır" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Kaldığı yerden devam et" }));
    await waitFor(() => expect(fake.callsOf("automation_run")).toHaveLength(1));
    expect(fake.callsOf("automation_run")[0].args.config).toEqual({ limit: 0, __nuvakCardResume: true });
  });

  it("no resume while the engine runs this automation", async () => {
    fake.respond("automation_resume_state", { value: twoCheckpoints });
    fake.respond("automation_status", { value: { current: { state: "running", automationId: "servis-vizit" } } });
    card();
    await waitFor(() => expect(fake.callsOf("automation_status").length).toBeGreaterThan(0));
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "Kaldığı yerden devam et" })).toBeNull();
    expect(screen.getByRole("button", { name: "Çalıştır" })).toBeTruthy();
  });

  it("lets the user pick checkpoints to delete, sends only those keys and reads the state again", async () => {
    fake.respond("automation_resume_state", { value: twoCheckpoints });
    fake.respond("automation_resume_clear", { value: 2 });
    card();
    await userEvent.click(await screen.findByRole("button", { name: "Sıfırla" }));
    const dialog = screen.getByRole("dialog", { name: "Koşu sıfırlansın mı?" });
    const labels = within(dialog)
      .getAllByRole("checkbox")
      .map((c) => c.closest("label")!.textContent);
    expect(labels[0]).toMatch(/^Ana koşu/);
    expect(labels.slice(1)).toEqual(["Prova", "Kayıt: gece"]);
    const confirm = within(dialog).getByRole("button", { name: "Seçilenleri sil" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    await userEvent.click(within(dialog).getAllByRole("checkbox")[1]);
    await userEvent.click(within(dialog).getAllByRole("checkbox")[2]);
    const before = fake.callsOf("automation_resume_state").length;
    await userEvent.click(confirm);
    await waitFor(() => expect(fake.callsOf("automation_resume_clear")).toHaveLength(1));
    expect(fake.callsOf("automation_resume_clear")[0].args).toEqual({
      automationId: "servis-vizit",
      keys: ["checkpoint-prova", "checkpoint-gece"],
    });
    await waitFor(() => expect(fake.callsOf("automation_resume_state").length).toBe(before + 1));
  });

  it.each([
    ["one checkpoint sends no keys", null, { value: 1 }, null],
    [
      "the engine runs it",
      { state: "running", automationId: "servis-vizit" },
      { value: 1 },
      "Koşu sürüyor, şu an sıfırlanamaz.",
    ],
    ["a failure", null, { error: "izin yok" }, "Kayıt silinemedi: izin yok"],
  ])("a single checkpoint: %s", async (_n, running, outcome, text) => {
    fake.respond("automation_resume_state", {
      value: { hasCheckpoint: true, updatedAt: null, checkpoints: [{ key: "checkpoint", updatedAt: null }] },
    });
    fake.respond("automation_resume_clear", outcome);
    card();
    await userEvent.click(await screen.findByRole("button", { name: "Sıfırla" }));
    fake.respond("automation_status", { value: { current: running } });
    await userEvent.click(screen.getByRole("button", { name: "Kaydı sil" }));
    if (text) expect(await screen.findByText(text)).toBeTruthy();
    if (running) expect(fake.callsOf("automation_resume_clear")).toHaveLength(0);
    else
      await waitFor(() =>
        expect(fake.callsOf("automation_resume_clear")[0].args).toEqual({ automationId: "servis-vizit" }),
      );
  });
});

describe("header and settings", () => {
  const schema = {
    birimler: { type: "birim-select", label: "Birimler", hint: "Vizit yapılacak birimler" },
    limit: { type: "number", label: "Hasta sınırı", default: 0 },
    vardiya: {
      type: "select",
      label: "Vardiya",
      options: [
        { value: "g", label: "Gündüz" },
        { value: "n", label: "Gece" },
      ],
    },
    bolumler: {
      type: "multi-select",
      label: "Bölümler",
      options: [
        { value: "lab", label: "Lab" },
        { value: "vital", label: "Vital" },
      ],
    },
    ozet: { type: "boolean", label: "Özet ekle", default: false },
    not: { type: "text", label: "Not", hint: "Rapora eklenecek not" },
  };
  const auto: AutomationDescriptor = { ...VIZIT, id: "birimli", configSchema: schema };

  it("edits every kind of setting, writes each change at once and shows the unit summary", async () => {
    card(auto);
    expect(screen.getByText("Birim seçilmedi — ayarlardan birim seçin").getAttribute("title")).toBe(
      "Çalıştırmadan önce ayarlardan en az bir birim seçmelisiniz.",
    );
    await userEvent.click(screen.getByRole("button", { name: "Ayarlar: Servis vizit" }));
    const dialog = screen.getByRole("dialog", { name: "Servis vizit — Ayarlar" });
    expect(within(dialog).getByText("Vizit yapılacak birimler")).toBeTruthy();

    await userEvent.click(within(dialog).getByRole("button", { name: "Birim seçmek için tıklayın..." }));
    const picker = screen.getByRole("dialog", { name: "Birim Seçimi" });
    await userEvent.type(within(picker).getByRole("searchbox"), "yoğun bakım");
    const boxes = within(picker).getAllByRole("checkbox");
    await userEvent.click(boxes[0]);
    await userEvent.click(boxes[1]);
    await userEvent.click(boxes[2]);
    expect(within(picker).getAllByText("3 birim seçili").length).toBe(2);
    await userEvent.clear(within(picker).getByRole("searchbox"));
    await userEvent.type(within(picker).getByRole("searchbox"), "qqq");
    expect(within(picker).getByText("Sonuç bulunamadı")).toBeTruthy();
    await userEvent.click(within(picker).getByRole("button", { name: "Tamam" }));
    const icu = UNITS.filter((u) => u.adi.toLocaleLowerCase("tr").includes("yoğun bakım")).slice(0, 3);
    const stored = () => JSON.parse(localStorage.getItem("nuvak:config:birimli")!);
    expect(stored().birimler).toEqual(icu.map((u) => u.id));
    expect(within(dialog).getByRole("button", { name: "3 birim seçili — değiştirmek için tıklayın" })).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: `Kaldır: ${icu[2].adi}` }));
    expect(stored().birimler).toEqual(icu.slice(0, 2).map((u) => u.id));

    await userEvent.click(within(dialog).getByRole("radio", { name: "Sınır belirle" }));
    expect(stored().limit).toBe(1);
    expect((within(dialog).getByRole("button", { name: "Azalt" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(within(dialog).getByRole("button", { name: "Artır" }));
    expect(stored().limit).toBe(2);
    const limit = within(dialog).getByRole("textbox", { name: "Hasta sınırı" });
    await userEvent.clear(limit);
    await userEvent.tab();
    expect(stored().limit).toBe(1);

    await userEvent.selectOptions(within(dialog).getByRole("combobox", { name: "Vardiya" }), "Gece");
    expect(stored().vardiya).toBe("n");
    await userEvent.click(within(dialog).getByRole("button", { name: "Vital" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Lab" }));
    expect(stored().bolumler).toEqual(["vital", "lab"]);
    await userEvent.click(within(dialog).getByRole("switch", { name: "Özet ekle" }));
    expect(stored().ozet).toBe(true);
    expect(within(dialog).getByRole("switch", { name: "Özet ekle" }).textContent).toBe("Evet");
    await userEvent.type(within(dialog).getByRole("textbox", { name: "Not" }), "x");
    expect(stored().not).toBe("x");
    expect(within(dialog).getByRole("textbox", { name: "Not" }).getAttribute("placeholder")).toBe(
      "Rapora eklenecek not",
    );
    expect(within(dialog).queryByText("Bu iş akışını kaldır")).toBeNull();

    await userEvent.click(within(dialog).getByRole("button", { name: "Kapat" }));
    const short = (n: string) => n.replace(/ \([^)]*\)$/, "");
    expect(screen.getByTestId("unit-summary").textContent).toBe(`${short(icu[0].adi)}, ${short(icu[1].adi)}`);
    await userEvent.click(screen.getByRole("button", { expanded: false }));
    const texts = screen.getAllByRole("definition").map((d) => d.textContent);
    expect(texts).toEqual([`${icu[0].adi}, ${icu[1].adi}`, "1", "Gece", "Vital, Lab", "Evet", "x"]);
  });

  it("saves a display name and a colour; the automation's own name removes the override", async () => {
    card();
    await userEvent.click(screen.getByRole("button", { name: "Ayarlar: Servis vizit" }));
    const dialog = screen.getByRole("dialog", { name: "Servis vizit — Ayarlar" });
    const name = within(dialog).getByRole("textbox", { name: "Görünen ad" });
    await userEvent.clear(name);
    await userEvent.type(name, "Sabah vizitim{Enter}");
    expect(JSON.parse(localStorage.getItem("nuvak:display:servis-vizit")!)).toEqual({ name: "Sabah vizitim" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Mor" }));
    expect(JSON.parse(localStorage.getItem("nuvak:display:servis-vizit")!)).toEqual({
      name: "Sabah vizitim",
      color: "#a855f7",
    });
    expect(screen.getByRole("article", { name: "Sabah vizitim" }).style.borderLeftColor).toBe("rgb(168, 85, 247)");
    await userEvent.clear(name);
    await userEvent.type(name, "Servis vizit");
    await userEvent.click(within(dialog).getByRole("button", { name: "Kaydet" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Yok" }));
    expect(JSON.parse(localStorage.getItem("nuvak:display:servis-vizit")!)).toEqual({});
  });

  it("offers removal for other categories: success reloads every list, failure alerts", async () => {
    const onChanged = vi.fn();
    window.addEventListener("nuvak:automations-changed", onChanged);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    fake.respond("marketplace_uninstall", { error: "paket meşgul" });
    card({ ...VIZIT, id: "ozel-is", category: "ozel", configSchema: undefined });
    await userEvent.click(screen.getByRole("button", { name: "Ayarlar: Servis vizit" }));
    expect(screen.getByText("Bu otomasyon için ek ayar bulunmuyor.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Kaldır" }));
    await userEvent.click(screen.getByRole("button", { name: "Evet, kaldır" }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Kaldırılamadı: paket meşgul"));
    expect(onChanged).not.toHaveBeenCalled();
    fake.respond("marketplace_uninstall", { value: null });
    await userEvent.click(screen.getByRole("button", { name: "Evet, kaldır" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(fake.callsOf("marketplace_uninstall").at(-1)!.args).toEqual({ automationId: "ozel-is" });
    window.removeEventListener("nuvak:automations-changed", onChanged);
  });
});

/** A log line as the card's markup gives it: the level's colour, with developer lines shown the
 *  time (tr-TR, hh:mm:ss) and a debug tag, then the message. */
function lineMarkup(
  l: { level: string; message: string; channel: string; timestamp: string | null },
  debug: boolean,
  key: number,
) {
  const colour = { ok: "text-success", warn: "text-warning", error: "text-danger" }[l.level] ?? "text-text";
  const time =
    debug && l.timestamp
      ? new Intl.DateTimeFormat("tr-TR", { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(
          new Date(l.timestamp),
        )
      : null;
  return (
    <li key={key} className={`font-mono text-xs ${colour}`}>
      {time && <span className="mr-2 text-text-muted">{time}</span>}
      {debug && l.channel === "debug" && <span className="mr-1 text-discovery">[debug]</span>}
      {l.message}
    </li>
  );
}

describe("the run's question belongs to the doctor it ran for", () => {
  const doctor = (id: string) =>
    act(() => useCloudAuth.setState({ user: { id, email: id + "@x.test", workplace: { orgId: "o", unitId: "u" } } }));
  const ask = (promptId: string, runId?: string) =>
    fire("automation_prompt_request", { promptId, runId, question: "Devam edilsin mi?", options: { type: "confirm" } });
  /** A run of the card started by "u1" and under way as "r1", with the window's question dialog. */
  async function runUnderWay() {
    render(<AutomationPromptDialog />);
    await startRun();
    fire("automation_lifecycle", { automationId: VIZIT.id, runId: "r1", phase: "started" });
  }

  it("is shown to that doctor and closes when the run ends", async () => {
    await runUnderWay();
    ask("p1", "r1");
    expect(screen.getByRole("dialog", { name: "Otomasyon soruyor" })).toBeTruthy();
    fire("automation_lifecycle", { automationId: VIZIT.id, runId: "r1", phase: "cancelled" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("automation_prompt_response")).toEqual([]);
  });

  it("is never shown to the next doctor, asked before the change or after it", async () => {
    await runUnderWay();
    ask("p1", "r1");
    doctor("u2");
    expect(screen.queryByRole("dialog")).toBeNull();
    usePromptStore.getState().forgetDoctor();
    ask("p2", "r1");
    expect(screen.queryByRole("dialog")).toBeNull();
    // The next doctor's own run asks as before.
    ask("p3");
    await userEvent.click(screen.getByRole("button", { name: "Evet" }));
    expect(fake.callsOf("automation_prompt_response").map((c) => c.args.promptId)).toEqual(["p3"]);
  });

  it("goes at the change: the doctor who comes back finds no question waiting", async () => {
    await runUnderWay();
    ask("p1");
    doctor("u2");
    usePromptStore.getState().forgetDoctor();
    doctor("u1");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
