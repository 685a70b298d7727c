// Problem report and feedback: the submit arguments, the client state and the feedback body.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens } from "../cloud/client";
import { useCloudAuth } from "../cloud/sessionStore";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import { useUpdaterStore } from "../updates/updaterStore";
import { useWalletStore } from "../wallet/walletStore";
import { FeedbackDialog } from "./FeedbackDialog";
import { ProblemReportDialog } from "./ProblemReportDialog";
import { feedbackBody } from "./problemReport";
import {
  collect_client_state,
  setClientStateSources,
  useProblemReportStore,
  type ConsultationView,
  type HbysSessionView,
} from "./problemReportStore";

let fake: FakeControl;
const NOW = Date.parse("2026-12-14T20:00:00Z");
const TOKENS = { accessToken: "at_x", refreshToken: "rt_x", accessExpiresAt: "", refreshExpiresAt: "" };

beforeEach(() => {
  useWalletStore.getState().clear();
  useProblemReportStore.getState().close();
  setClientStateSources({
    hbys: () => ({ connected: false, accountId: null, lastError: null }),
    consultation: () => ({ lastFetchAt: null, error: null, pending: 0 }),
    nightDuty: () => false,
    now: () => NOW,
  });
  fake = installFakeBridge();
  fake.respond("diagnostic_collect_bundle", {
    value: { appVersion: "0.8.3", os: "linux", arch: "x86_64", nuvakLogTail: ["satır 1"], clientState: {} },
  });
  fake.respond("diagnostic_submit", { value: { reportId: "diag_7" } });
});

describe("collect_client_state", () => {
  const hbys = (v: Partial<HbysSessionView>) => () => ({ connected: false, accountId: null, lastError: null, ...v });
  const consult = (v: Partial<ConsultationView>) => () => ({ lastFetchAt: null, error: null, pending: 0, ...v });
  it.each([
    [{ hbys: hbys({ connected: true, accountId: "manual-session" }) }, { hbys: "bağlı (manuel)" }],
    [{ hbys: hbys({ connected: true, accountId: "acc-7" }) }, { hbys: "bağlı (acc-7)" }],
    [{ hbys: hbys({ lastError: "Oturum düştü" }) }, { hbys: "kopuk — Oturum düştü" }],
    [{}, { hbys: "bağlı değil", konsültasyon: "izleme kapalı", "nöbet modu": "kapalı" }],
    [
      { consultation: consult({ lastFetchAt: NOW - 12_400, pending: 3 }) },
      { konsültasyon: "aktif — 3 bekleyen, son sorgu 12s önce" },
    ],
    [
      { consultation: consult({ lastFetchAt: NOW - 1000, error: "HBYS yanıt vermedi" }) },
      { konsültasyon: "sorgu hatalı — HBYS yanıt vermedi" },
    ],
    [{ nightDuty: () => true }, { "nöbet modu": "açık" }],
  ])("sources %j give %j", (given, want) => {
    setClientStateSources(given);
    expect(collect_client_state()).toMatchObject(want);
  });

  it("names the cloud session, and the balance and the update only when there are some", () => {
    expect(collect_client_state()).toEqual({
      hbys: "bağlı değil",
      cloud: "oturum yok",
      konsültasyon: "izleme kapalı",
      "nöbet modu": "kapalı",
    });
    useCloudAuth.setState({ user: { id: "u1", email: "a@b" } });
    useWalletStore.setState({ wallet: { balanceMinor: 123450, pendingTopUpsMinor: 0 } });
    useUpdaterStore.setState({ available: { version: "0.9.0", body: null } });
    expect(collect_client_state()).toMatchObject({
      cloud: "oturum açık",
      bakiye: "1.234,5 ₺",
      güncelleme: "yeni sürüm mevcut, kurulmamış",
    });
  });
});

describe("problem report dialog", () => {
  const submitted = () => fake.callsOf("diagnostic_submit").map((c) => c.args);

  it("with the box off sends no logs and no client state; the prefill goes unchanged", async () => {
    setTokens(TOKENS);
    const prefill = "Cüzdan geçmişi doğrulanamadı uyarısı görüyorum (yeniden eşitleme sonrası da sürüyorsa).";
    useProblemReportStore.getState().open(prefill);
    render(<ProblemReportDialog />);
    await userEvent.click(screen.getByRole("checkbox", { name: /Log dosyalarını da gönder/ }));
    await userEvent.click(screen.getByRole("button", { name: "Gönder" }));
    await screen.findByText("diag_7");
    screen.getByText("Rapor numarası:");
    expect(submitted()).toEqual([
      {
        args: {
          description: prefill,
          include_logs: false,
          severity: "user_report",
          access_token: "at_x",
          client_state: null,
        },
      },
    ]);
  });

  it("with the box on sends a fresh client state and previews the bundle", async () => {
    useProblemReportStore.getState().open();
    render(<ProblemReportDialog />);
    await userEvent.type(screen.getByRole("textbox", { name: "Sorunun kısa özeti" }), "  Ekran donuyor  ");
    await screen.findByText("Gönderilecekler (linux, v0.8.3)");
    expect(fake.callsOf("diagnostic_collect_bundle")[0].args).toMatchObject({ lines: 500 });
    await userEvent.click(screen.getByRole("button", { name: "Gönder" }));
    await screen.findByText("diag_7");
    expect(submitted()[0].args).toMatchObject({
      description: "Ekran donuyor",
      include_logs: true,
      access_token: null,
      client_state: { cloud: "oturum yok" },
    });
  });

  it("refuses a blank description and shows a native failure, keeping the form", async () => {
    useProblemReportStore.getState().open("   ");
    render(<ProblemReportDialog />);
    await userEvent.click(screen.getByRole("button", { name: "Gönder" }));
    screen.getByText("Lütfen sorunu kısaca açıklayın.");
    expect(submitted()).toEqual([]);
    fake.respond("diagnostic_submit", { error: "[500] Sunucu iç hatası." });
    await userEvent.type(screen.getByRole("textbox", { name: "Sorunun kısa özeti" }), "x");
    await userEvent.click(screen.getByRole("button", { name: "Gönder" }));
    await screen.findByText("[500] Sunucu iç hatası.");
    expect(screen.getByRole("textbox", { name: "Sorunun kısa özeti" })).toHaveProperty("value", "   x");
    await userEvent.click(screen.getByRole("button", { name: "İptal" }));
    expect(useProblemReportStore.getState()).toMatchObject({ isOpen: false, prefill: "" });
  });
});

describe("feedback", () => {
  it.each([
    ["question", " Konu ", "\n Mesaj \n", { ok: true, body: { type: "question", subject: "Konu", body: "Mesaj" } }],
    ["bug", "  ", "Mesaj", { ok: false, error: "Konu ve mesaj boş bırakılamaz." }],
    ["other", "Konu", " \n ", { ok: false, error: "Konu ve mesaj boş bırakılamaz." }],
  ] as const)("type %s, subject %j, message %j", (type, subject, message, want) =>
    expect(feedbackBody(type, subject, message)).toEqual(want),
  );

  describe("against the stand-in", () => {
    let standin: Standin;
    beforeAll(async () => {
      standin = await startStandin({ port: 0 });
    });
    afterAll(async () => {
      await standin.close();
    });

    it("sends the chosen type with a trimmed subject and message, starting at 'Soru'", async () => {
      setBaseUrl(standin.url);
      const res = await fetch(standin.url + "/auth/login", {
        method: "POST",
        headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
        body: JSON.stringify(SEED_USER),
      });
      setTokens((await res.json()).tokens);
      render(<FeedbackDialog onClose={() => {}} />);
      const type = screen.getByRole("combobox", { name: "Mesaj türü" }) as HTMLSelectElement;
      expect(type.value).toBe("question");
      await userEvent.selectOptions(type, "Özellik isteği");
      await userEvent.type(screen.getByRole("textbox", { name: "Konu" }), "  Rapor  ");
      await userEvent.type(screen.getByRole("textbox", { name: "Mesaj" }), "  Bir istek  ");
      screen.getByText("13/4000");
      await userEvent.click(screen.getByRole("button", { name: "Gönder" }));
      await screen.findByText("✓ Mesajınız iletildi");
      const state = await control_api(standin, "GET", "/__control/state");
      expect(state.feedback).toMatchObject([{ type: "feature", subject: "Rapor", body: "Bir istek" }]);
      await waitFor(() => expect(screen.getByRole("button", { name: "Kapat" })).toBeTruthy());
    });
  });
});
