// The HBYS dialog, the header button, the companion window's opener and its two flows, over the
// fake native side.
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { AppRoot } from "../app/AppRoot";
import { AuthPanelWindow, CAPTURE_POLL_MS, PANEL_TEXT, targetHost } from "./AuthPanelWindow";
import { authPanelLabel, openAuthPanel, PANEL_OPEN_FAILED } from "./authPanel";
import { MANUAL_SESSION, MESSAGES, useAuthStore, type HbysSessionSummary } from "./authStore";
import { DIALOG_TEXT, HbysAuthDialog } from "./HbysAuthDialog";
import { hbysButtonLook, HbysButton } from "./HbysButton";

const LABEL = "auth-panel-manual-session";
const HBYS = "http://hbys.test:8788/giris";
let fake: FakeControl;

beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const cancels = () => fake.callsOf("sidecar_request").filter((c) => c.args.msgType === "session.attach.cancel");
const settle = () => act(async () => {});

describe("open_auth_panel", () => {
  it("opens the window, starts the login and closes the window once it has answered", async () => {
    const attach = fake.defer("auth_attach_target");
    const done = openAuthPanel(MANUAL_SESSION, HBYS, ".ux-desktop-shortcut");
    await vi.waitFor(() => expect(fake.callsOf("auth_attach_target")).toHaveLength(1));
    expect(fake.windows.get(LABEL)).toEqual({
      url: "index.html?authPanel=manual-session&target=http%3A%2F%2Fhbys.test%3A8788%2Fgiris",
      title: "Yetkilendirme — Nuvak",
      width: 380,
      height: 420,
      resizable: false,
      alwaysOnTop: true,
    });
    expect(fake.callsOf("auth_attach_target")[0].args).toEqual({
      accountId: MANUAL_SESSION,
      url: HBYS,
      successSelector: ".ux-desktop-shortcut",
    });
    attach.resolve({ success: true, error: null, code: null });
    await expect(done).resolves.toEqual({ success: true, error: null, code: null });
    expect(fake.windows.has(LABEL)).toBe(false);
    // The opener's own close is no cancellation.
    expect(cancels()).toEqual([]);
  });

  it("closes a window left open under the label before opening the new one", async () => {
    fake = installFakeBridge({ windows: [LABEL] });
    fake.respond("auth_attach_target", { value: { success: false, error: "x", code: "SUPERSEDED" } });
    await expect(openAuthPanel(MANUAL_SESSION, HBYS)).resolves.toMatchObject({ success: false });
    expect(fake.callsOf("auth_attach_target")[0].args.successSelector).toBeNull();
    expect(cancels()).toEqual([]);
    expect(fake.windows.has(LABEL)).toBe(false);
  });

  it.each([
    ["the cancel reaches the engine", { value: true }],
    ["a failing cancel is ignored", { error: "Sidecar not running" }],
  ])("a window closed by the user cancels the pending login: %s", async (_name, outcome) => {
    fake.respond("sidecar_request", outcome);
    const attach = fake.defer("auth_attach_target");
    const done = openAuthPanel(MANUAL_SESSION, HBYS);
    await vi.waitFor(() => expect(fake.callsOf("auth_attach_target")).toHaveLength(1));
    await fake.bridge.window.close(LABEL);
    await vi.waitFor(() => expect(cancels()).toHaveLength(1));
    expect(cancels()[0].args).toEqual({ msgType: "session.attach.cancel", payload: { accountId: MANUAL_SESSION } });
    attach.resolve({ success: false, error: "Giriş iptal edildi", code: "USER_CANCELLED" });
    await expect(done).resolves.toMatchObject({ success: false, code: "USER_CANCELLED" });
    expect(cancels()).toHaveLength(1);
  });

  it("logs a window that cannot be made and still starts the login", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.bridge.window.create = () => Promise.reject("pencere yapılamadı");
    fake.respond("auth_attach_target", { value: { success: true } });
    await expect(openAuthPanel(MANUAL_SESSION, HBYS)).resolves.toEqual({ success: true });
    expect(error).toHaveBeenCalledWith(PANEL_OPEN_FAILED, "pencere yapılamadı");
  });

  it("answers a rejected login as a failure with its text", async () => {
    fake.respond("auth_attach_target", { error: "Sidecar not running" });
    await expect(openAuthPanel(MANUAL_SESSION, HBYS)).resolves.toEqual({
      success: false,
      error: "Sidecar not running",
      code: null,
    });
    expect(fake.windows.has(LABEL)).toBe(false);
  });

  it.each([
    ["manual-session", "auth-panel-manual-session"],
    ["a b/ç.1", "auth-panel-a_b___1"],
    ["x_y-Z9", "auth-panel-x_y-Z9"],
  ])("labels account %j as %j", (id, label) => {
    expect(authPanelLabel(id)).toBe(label);
  });
});

describe("AuthPanelWindow, authorisation flow", () => {
  const status = () => screen.getByRole("status").textContent;
  const panel = () => render(<AuthPanelWindow accountId={MANUAL_SESSION} targetUrl={HBYS} flow="authorize" />);

  it.each([
    [HBYS, "hbys.test:8788"],
    ["https://hbys.hastane.test/", "hbys.hastane.test"],
    ["hbys olmayan adres", "hbys olmayan adres"],
  ])("shows the host of %j", (target, host) => {
    expect(targetHost(target)).toBe(host);
  });

  it("starts waiting, with the host, the steps and the note", async () => {
    panel();
    await settle();
    expect(screen.getByRole("heading").textContent).toBe("Yetkilendirme");
    expect(screen.getByText("hbys.test:8788").getAttribute("title")).toBe(HBYS);
    expect(status()).toBe(PANEL_TEXT.waiting);
    for (const step of PANEL_TEXT.steps) screen.getByText(step);
    screen.getByText(PANEL_TEXT.note);
  });

  type Ev = { accountId: string; state: string; message?: string; loginUrl?: string; browserOpened?: boolean };
  const LOGIN = HBYS + "login?ticket=t-1";
  const noBrowser = { accountId: MANUAL_SESSION, state: "awaiting_user_login", loginUrl: LOGIN, browserOpened: false };
  it.each<[string, Ev[], string]>([
    ["connected", [{ accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" }], PANEL_TEXT.connected],
    [
      "error, with its message",
      [{ accountId: MANUAL_SESSION, state: "error", message: "HBYS yanıt vermedi" }],
      PANEL_TEXT.failed + "HBYS yanıt vermedi",
    ],
    [
      "disconnected",
      [{ accountId: MANUAL_SESSION, state: "disconnected", message: "Giriş iptal edildi" }],
      PANEL_TEXT.failed + "Giriş iptal edildi",
    ],
    [
      "only the first settling event counts",
      [
        { accountId: MANUAL_SESSION, state: "connected", message: "ok" },
        { accountId: MANUAL_SESSION, state: "error", message: "sonra" },
      ],
      PANEL_TEXT.connected,
    ],
    [
      "a failure is not undone by a later connect",
      [
        { accountId: MANUAL_SESSION, state: "error", message: "ilk" },
        { accountId: MANUAL_SESSION, state: "connected", message: "ok" },
      ],
      PANEL_TEXT.failed + "ilk",
    ],
    [
      "another account's events and unsettling states are ignored",
      [
        { accountId: "baska", state: "connected" },
        { accountId: MANUAL_SESSION, state: "connecting", message: "HBYS açılıyor" },
        { accountId: MANUAL_SESSION, state: "awaiting_user_login", message: "Tarayıcıda" },
      ],
      PANEL_TEXT.waiting,
    ],
    [
      "no browser could be opened: the waiting says so, with the address to open",
      [noBrowser],
      PANEL_TEXT.waiting + PANEL_TEXT.noBrowser + LOGIN,
    ],
    ["no browser and no address", [{ ...noBrowser, loginUrl: undefined }], PANEL_TEXT.waiting + PANEL_TEXT.noBrowser],
    [
      "a later login whose browser opened takes the notice away",
      [noBrowser, { ...noBrowser, browserOpened: true }],
      PANEL_TEXT.waiting,
    ],
    [
      "the notice goes with a settled login",
      [noBrowser, { accountId: MANUAL_SESSION, state: "error", message: "ilk" }],
      PANEL_TEXT.failed + "ilk",
    ],
  ])("follows the session: %s", async (_name, events, shown) => {
    panel();
    await settle();
    act(() => {
      for (const e of events) fake.fire("sidecar:session_status", e);
    });
    expect(status()).toBe(shown);
  });

  it("Yetkilendir before the login is done: the window waits again, its button kept", async () => {
    const answer = fake.defer("auth_authorize");
    panel();
    await settle();
    await userEvent.click(screen.getByRole("button", { name: "Yetkilendir" }));
    expect(status()).toBe(PANEL_TEXT.authorizing);
    expect((screen.getByRole("button", { name: "Yetkilendir" }) as HTMLButtonElement).disabled).toBe(true);
    expect(fake.callsOf("auth_authorize")[0].args).toEqual({ accountId: MANUAL_SESSION });
    await act(async () => answer.resolve(false));
    expect(status()).toBe(PANEL_TEXT.waiting + PANEL_TEXT.notYet);
    expect((screen.getByRole("button", { name: "Yetkilendir" }) as HTMLButtonElement).disabled).toBe(false);

    // Signed in now: the second press completes.
    fake.respond("auth_authorize", { value: true });
    await userEvent.click(screen.getByRole("button", { name: "Yetkilendir" }));
    act(() => fake.fire("sidecar:session_status", { accountId: MANUAL_SESSION, state: "connected", message: "" }));
    expect(status()).toBe(PANEL_TEXT.connected);
  });

  it("Yetkilendir: a false answer after the session settled changes nothing", async () => {
    const answer = fake.defer("auth_authorize");
    panel();
    await settle();
    await userEvent.click(screen.getByRole("button", { name: "Yetkilendir" }));
    act(() => fake.fire("sidecar:session_status", { accountId: MANUAL_SESSION, state: "connected", message: "" }));
    await act(async () => answer.resolve(false));
    expect(status()).toBe(PANEL_TEXT.connected);
    expect((screen.getByRole("button", { name: "İptal" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("Yetkilendir: a rejection shows its text", async () => {
    fake.respond("auth_authorize", { error: "Sidecar not running" });
    panel();
    await settle();
    await userEvent.click(screen.getByRole("button", { name: "Yetkilendir" }));
    expect(status()).toBe(PANEL_TEXT.failed + "Sidecar not running");
  });

  it.each([
    ["answered", { value: true }],
    ["failing", { error: "Sidecar not running" }],
  ])("İptal cancels the pending login (%s)", async (_name, outcome) => {
    fake.respond("sidecar_request", outcome);
    panel();
    await settle();
    await userEvent.click(screen.getByRole("button", { name: "İptal" }));
    expect(cancels().map((c) => c.args)).toEqual([
      { msgType: "session.attach.cancel", payload: { accountId: MANUAL_SESSION } },
    ]);
    expect(status()).toBe(PANEL_TEXT.failed + PANEL_TEXT.cancelled);
    // The engine's own report of the cancelled login does not replace the text.
    act(() =>
      fake.fire("sidecar:session_status", {
        accountId: MANUAL_SESSION,
        state: "disconnected",
        message: "Giriş iptal edildi",
      }),
    );
    expect(status()).toBe(PANEL_TEXT.failed + PANEL_TEXT.cancelled);
    expect((screen.getByRole("button", { name: "İptal" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("is the page of an authPanel window", async () => {
    window.history.replaceState(null, "", "/index.html?authPanel=manual-session&target=" + encodeURIComponent(HBYS));
    try {
      render(<AppRoot />);
      await settle();
      expect(screen.getByRole("heading").textContent).toBe("Yetkilendirme");
      screen.getByText("hbys.test:8788");
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });
});

describe("AuthPanelWindow, capture flow", () => {
  const status = () => screen.getByRole("status").textContent;
  const statusCalls = () => fake.callsOf("sidecar_request").filter((c) => c.args.msgType === "capture.status");
  const stopCalls = () => fake.callsOf("sidecar_request").filter((c) => c.args.msgType === "capture.stop");
  const tick = () => act(() => vi.advanceTimersByTimeAsync(CAPTURE_POLL_MS));
  let answers: unknown[];

  beforeEach(() => {
    vi.useFakeTimers();
    answers = [];
    fake = installFakeBridge({ label: "auth-panel-a1", windows: ["auth-panel-a1"] });
    fake.handle("sidecar_request", (args) => {
      if (args.msgType === "capture.status") return answers.shift() ?? { recording: false, lastOutcome: null };
      if (args.msgType === "capture.stop") return stopAnswer();
      throw new Error("unexpected " + args.msgType);
    });
  });
  let stopAnswer: () => unknown = () => ({ success: true });
  const panel = async () => {
    render(<AuthPanelWindow accountId="a1" targetUrl={HBYS} flow="capture" />);
    await act(async () => {});
  };

  it("starts, records, and is ready when the engine reports a completed capture; then polls no more", async () => {
    await panel();
    expect(screen.getByRole("heading").textContent).toBe("Guided gezinme");
    screen.getByText(PANEL_TEXT.captureNote);
    expect(status()).toBe(PANEL_TEXT.starting);
    expect(screen.getByRole("button", { name: "İptal" })).toBeTruthy();
    answers.push({ recording: true });
    await tick();
    expect(statusCalls().map((c) => c.args.payload)).toEqual([{ accountId: "a1" }]);
    expect(status()).toBe(PANEL_TEXT.recording);
    screen.getByRole("button", { name: "Gezinmeyi tamamla" });
    screen.getByRole("button", { name: "Vazgeç" });
    answers.push({ recording: true }, { recording: false, lastOutcome: { kind: "completed", captureId: "c1" } });
    await tick();
    await tick();
    expect(status()).toBe(PANEL_TEXT.connected + PANEL_TEXT.captureReady);
    expect((screen.getByRole("button", { name: "İptal" }) as HTMLButtonElement).disabled).toBe(true);
    const polls = statusCalls().length;
    await tick();
    await tick();
    expect(statusCalls()).toHaveLength(polls);
  });

  it.each([
    [
      "a rejected outcome fails with its message",
      { kind: "rejected", message: "Kişisel veri bulundu" },
      "Kişisel veri bulundu",
    ],
    ["an outcome without a message", { kind: "discarded" }, ""],
  ])("poll: %s", async (_name, lastOutcome, detail) => {
    await panel();
    answers.push({ recording: false, lastOutcome });
    await tick();
    expect(status()).toBe(PANEL_TEXT.failed + detail);
  });

  it.each([
    ["recording", { accountId: "a1", state: "recording" }, PANEL_TEXT.recording],
    ["rejected", { accountId: "a1", state: "rejected", message: "PII bulundu" }, PANEL_TEXT.failed + "PII bulundu"],
    ["discarded", { accountId: "a1", state: "discarded", message: "Atıldı" }, PANEL_TEXT.failed + "Atıldı"],
    ["another account", { accountId: "a2", state: "rejected", message: "x" }, PANEL_TEXT.starting],
  ])("follows the capture events: %s", async (_name, payload, shown) => {
    await panel();
    act(() => fake.fire("sidecar:capture_status", payload));
    expect(status()).toBe(shown);
  });

  it.each<[string, () => unknown, string]>([
    ["success", () => ({ success: true }), PANEL_TEXT.connected + PANEL_TEXT.captureReady],
    ["failure with its error", () => ({ success: false, error: "Yazılamadı" }), PANEL_TEXT.failed + "Yazılamadı"],
    ["failure without an error", () => ({ success: false }), PANEL_TEXT.failed + PANEL_TEXT.exportFailed],
    [
      "a rejection",
      () => {
        throw "Sidecar returned error: [X] bozuk";
      },
      PANEL_TEXT.failed + "Sidecar returned error: [X] bozuk",
    ],
  ])("Gezinmeyi tamamla: %s", async (_name, answer, shown) => {
    await panel();
    act(() => fake.fire("sidecar:capture_status", { accountId: "a1", state: "recording" }));
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    stopAnswer = () => held.then(answer);
    fireClick(screen.getByRole("button", { name: "Gezinmeyi tamamla" }));
    await act(async () => {});
    expect(status()).toBe(PANEL_TEXT.finishing);
    expect((screen.getByRole("button", { name: "İptal" }) as HTMLButtonElement).disabled).toBe(true);
    // A poll answered meanwhile does not decide for the stop.
    answers.push({ recording: false, lastOutcome: { kind: "rejected", message: "eski" } });
    await tick();
    expect(status()).toBe(PANEL_TEXT.finishing);
    await act(async () => release());
    expect(stopCalls().map((c) => c.args.payload)).toEqual([{ accountId: "a1" }]);
    expect(status()).toBe(shown);
  });

  it.each([
    ["Vazgeç while recording", true, "Vazgeç"],
    ["İptal while starting", false, "İptal"],
  ])("%s discards the capture and closes the window", async (_name, recording, button) => {
    stopAnswer = () => {
      throw "Sidecar not running";
    };
    await panel();
    if (recording) act(() => fake.fire("sidecar:capture_status", { accountId: "a1", state: "recording" }));
    fireClick(screen.getByRole("button", { name: button }));
    await act(async () => {});
    expect(stopCalls().map((c) => c.args.payload)).toEqual([{ accountId: "a1", discard: true }]);
    expect(status()).toBe(PANEL_TEXT.failed + PANEL_TEXT.cancelled);
    expect(fake.windows.has("auth-panel-a1")).toBe(false);
  });
});

// userEvent waits on real timers; the capture tests run on fake ones.
function fireClick(el: HTMLElement) {
  act(() => el.click());
}

describe("HbysAuthDialog", () => {
  const dialog = (sidecarReady = true) => {
    const onClose = vi.fn();
    render(<HbysAuthDialog sidecarReady={sidecarReady} onClose={onClose} />);
    return onClose;
  };

  it("shows the explanation and the note, and waits for the engine", async () => {
    dialog(false);
    await settle();
    const box = screen.getByRole("dialog", { name: "HBYS Yetkilendirme" });
    expect(box.textContent).toContain(
      "Bir tarayıcı penceresi ve küçük bir yoldaş pencere açılır. Tarayıcıda HBYS girişinizi yapın, sonra yoldaş penceredeki Yetkilendir tuşuna basın. Nuvak oturumu arka plana alır.",
    );
    expect(box.textContent).toContain(
      "7/24 konsültasyon takibi için otomatik giriş (kayıtlı hesap + sessiz yeniden bağlanma) Konsültasyon Bildirimi → Nöbet ekranından kurulur.",
    );
    expect((screen.getByRole("button", { name: "Engine bekleniyor..." }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["an address of spaces", { value: { url: "   " } }],
    ["no url", { value: { kullanici: "x" } }],
    ["no section", { value: null }],
    ["settings unreadable", { error: "ayarlar yüklenmedi" }],
  ])("Tarayıcıyı Aç with %s: the missing-address text, no window", async (_name, outcome) => {
    fake.respond("config_get", outcome);
    const onClose = dialog();
    await userEvent.click(screen.getByRole("button", { name: "Tarayıcıyı Aç" }));
    expect(fake.callsOf("config_get")[0].args).toEqual({ key: "hbys" });
    expect(screen.getByRole("alert").textContent).toBe(DIALOG_TEXT.noAddress);
    expect(onClose).not.toHaveBeenCalled();
    expect(fake.windows.size).toBe(0);
    expect(fake.callsOf("auth_attach_target")).toEqual([]);
  });

  it("Tarayıcıyı Aç closes the dialog and opens the panel at the trimmed address", async () => {
    fake.respond("config_get", { value: { url: "  " + HBYS + " " } });
    fake.defer("auth_attach_target");
    const onClose = dialog();
    await userEvent.click(screen.getByRole("button", { name: "Tarayıcıyı Aç" }));
    expect(onClose).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(fake.callsOf("auth_attach_target")).toHaveLength(1));
    expect(fake.callsOf("auth_attach_target")[0].args).toEqual({
      accountId: MANUAL_SESSION,
      url: HBYS,
      successSelector: ".ux-desktop-shortcut",
    });
    expect(fake.windows.has(LABEL)).toBe(true);
  });

  it("is not closed by Escape or a click outside; ✕ clears both errors", async () => {
    useAuthStore.setState({ hbysError: "HBYS sunucusuna ulaşılamıyor." });
    fake.respond("config_get", { value: { url: "" } });
    const onClose = dialog();
    expect(screen.getByRole("alert").textContent).toBe("HBYS sunucusuna ulaşılamıyor.");
    await userEvent.click(screen.getByRole("button", { name: "Tarayıcıyı Aç" }));
    expect(screen.getByRole("alert").textContent).toBe(DIALOG_TEXT.noAddress);
    await userEvent.keyboard("{Escape}");
    await userEvent.click(document.querySelector("[data-modal-layer]")!);
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Kapat" }));
    expect(onClose).toHaveBeenCalledOnce();
    expect(useAuthStore.getState().hbysError).toBeNull();
  });

  it("connected: Oturum aktif, and Bağlantıyı Kes closes the session", async () => {
    useAuthStore.setState({
      currentAccount: { id: MANUAL_SESSION, isManual: true },
      sessionStates: { [MANUAL_SESSION]: { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" } },
    });
    fake.respond("auth_logout", { value: null });
    dialog();
    screen.getByText("Oturum aktif");
    await userEvent.click(screen.getByRole("button", { name: "Bağlantıyı Kes" }));
    expect(fake.callsOf("auth_logout")[0].args).toEqual({ accountId: MANUAL_SESSION });
    screen.getByRole("button", { name: "Tarayıcıyı Aç" });
    expect(useAuthStore.getState().currentAccount).toBeNull();
  });
});

describe("the header's HBYS button", () => {
  const s = (fields: Partial<HbysSessionSummary>): HbysSessionSummary => ({
    connected: false,
    accountId: null,
    mode: null,
    label: null,
    connecting: false,
    lost: false,
    error: null,
    ...fields,
  });
  it.each([
    ["connected", s({ connected: true, label: "HBYS — Manuel" }), "HBYS", "HBYS — Manuel"],
    ["connecting", s({ connecting: true }), "Bağlanılıyor...", null],
    ["connection lost", s({ lost: true, error: MESSAGES.CONNECTION_LOST }), "Bağlantı koptu", MESSAGES.CONNECTION_LOST],
    ["error", s({ error: "HBYS yavaş" }), "Giriş başarısız", "HBYS yavaş"],
    ["nothing", s({}), "Yetkilendir", null],
  ])("%s", (_name, summary, label, hint) => {
    expect(hbysButtonLook(summary)).toMatchObject({ label, hint });
  });

  it.each([
    [
      "connected",
      {
        sessionStates: {
          [MANUAL_SESSION]: { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" },
        },
      },
      ["border-border", "bg-bg-secondary", "text-text"],
      "bg-success",
      "HBYS — Manuel",
    ],
    [
      "connecting",
      { hbysConnecting: true },
      ["border-warning", "bg-warning-tint", "text-warning"],
      "animate-pulse",
      null,
    ],
    [
      "error",
      { hbysError: "HBYS yavaş" },
      ["border-danger", "bg-danger-tint", "text-danger"],
      "bg-danger",
      "HBYS yavaş",
    ],
    ["not authorised", {}, ["border-accent", "bg-accent-tint", "text-accent"], "bg-accent", null],
  ] as const)("draws the %s state with the person icon and its own colours", (_, state, frame, dot, title) => {
    act(() => useAuthStore.setState(state as never));
    render(<HbysButton sidecarReady />);
    const button = screen.getByRole("button", { name: /^(HBYS|Bağlanılıyor...|Giriş başarısız|Yetkilendir)$/ });
    for (const c of frame) expect(button.classList).toContain(c);
    expect(button.querySelector("svg")).not.toBeNull();
    expect(button.querySelector("span.rounded-full")!.classList).toContain(dot);
    expect(button.getAttribute("title")).toBe(title);
  });

  it("follows the session events and opens the dialog", async () => {
    useAuthStore.getState().init();
    render(<HbysButton sidecarReady />);
    const button = screen.getByRole("button", { name: "Yetkilendir" });
    act(() =>
      fake.fire("sidecar:session_status", { accountId: MANUAL_SESSION, state: "connected", message: "Giriş başarılı" }),
    );
    expect(button.textContent).toBe("HBYS");
    expect(button.getAttribute("title")).toBe("HBYS — Manuel");
    await userEvent.click(button);
    within(screen.getByRole("dialog")).getByText("Oturum aktif");
  });
});
