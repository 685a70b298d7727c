// The main window's start over the fake native side and the stand-in cloud service: engine
// readiness, the storage user and key step, the cloud start, and the key screens.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens, type StoredAuthTokens } from "../cloud/client";
import { ackKvkk } from "../account/kvkk";
import { useCloudAuth } from "../cloud/sessionStore";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import { KeyRestoreDialog } from "../keys/KeyRestoreDialog";
import { RESTORE_TEXT } from "../keys/texts";
import { AppShell, LOADING_TEXT } from "./AppShell";
import { firstFrameHtml } from "./firstFrame";
import { consultation } from "../../test/consultationFixtures";
import { useConsultationStore } from "../consultation/consultationStore";
import { useEventLog } from "../consultation/eventLogStore";
import type { ConsultationView } from "../consultation/types";
import { listenConsultationEvents, refreshConsultations } from "../consultation/useConsultations";
import { events } from "../shell/events";
import { loadShellLayout } from "./lazyParts";
import { useWalletStore } from "../wallet/walletStore";

const KEY = "A".repeat(43) + "=";
let standin: Standin;
let fake: FakeControl;
let tokens: StoredAuthTokens;

const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
  // The signed-in shell is a part of its own: its first import here transforms the whole shell
  // (seconds on a loaded machine). Awaited once, so a screen search waits only for the render.
  await loadShellLayout();
});
afterAll(async () => {
  await standin.close();
});

beforeEach(async () => {
  await control("POST", "/__control/reset", {});
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify(SEED_USER),
  });
  tokens = ((await res.json()) as { tokens: StoredAuthTokens }).tokens;
  fake = installFakeBridge({
    commands: {
      cloud_get_api_url: { value: standin.url },
      cloud_set_api_url: { value: null },
      cloud_get_last_user: { value: null },
      cloud_get_known_emails: { value: [] },
      check_app_translocation: { value: false },
      sidecar_status: { value: false },
      set_current_user: { value: null },
      crypto_probe_key_state: { value: "Present" },
      crypto_provision_master_key: { value: KEY },
      crypto_get_master_key: { value: KEY },
      sidecar_request: { value: true },
      migrate_legacy_data_for_user: { value: { migrated_files: 0, errors: [] } },
      usage_pending: { value: [] },
    },
  });
});

/** The key-step commands in order, with the user each was for. */
const keySteps = () =>
  fake.calls
    .filter((c) =>
      ["set_current_user", "crypto_probe_key_state", "crypto_get_master_key", "sidecar_request"].includes(c.cmd),
    )
    .map((c) => `${c.cmd}:${c.cmd === "sidecar_request" ? (c.args.payload.userId ?? "-") : (c.args.userId ?? "-")}`);

/** Signs a user in the way the store does after a sign-in (its session held by the client). */
function signIn(id: string, session: StoredAuthTokens = tokens) {
  setBaseUrl(standin.url);
  setTokens(session, id);
  ackKvkk(id);
  act(() => useCloudAuth.setState({ user: { id, email: "hekim@nuvak.test", firstName: "Ayşe", lastName: "Yılmaz" } }));
}

describe("start of the main window", () => {
  it("sets the storage user and runs the key step without the engine, and hands the key over once it is ready", async () => {
    render(<AppShell />);
    await screen.findByRole("button", { name: "Giriş Yap" });
    await waitFor(() => expect(keySteps()).toEqual(["set_current_user:-"]));
    await waitFor(() => expect(fake.listenerCount("sidecar:engine_ready")).toBe(1));

    act(() => fake.fire("sidecar:engine_ready", null));
    await waitFor(() =>
      expect(keySteps()).toEqual(["set_current_user:-", "crypto_get_master_key:-", "sidecar_request:-"]),
    );

    fake.calls.length = 0;
    signIn("u1");
    await screen.findByRole("heading", { name: "Anasayfa" });
    await waitFor(() =>
      expect(keySteps()).toEqual([
        "set_current_user:u1",
        "crypto_probe_key_state:u1",
        "crypto_get_master_key:u1",
        "sidecar_request:u1",
      ]),
    );

    // The engine goes away and the doctor signs out: the storage user follows at once, and the
    // key of nobody waits for the engine.
    fake.calls.length = 0;
    act(() => fake.fire("sidecar:restarting", null));
    await act(() => useCloudAuth.getState().logout());
    await waitFor(() => expect(keySteps()).toEqual(["set_current_user:-"]));
    act(() => fake.fire("sidecar:engine_ready", null));
    await waitFor(() =>
      expect(keySteps()).toEqual(["set_current_user:-", "crypto_get_master_key:-", "sidecar_request:-"]),
    );
  });

  it.each([
    ["no saved session", null, "Giriş Yap"],
    ["a saved session", "u1", "Anasayfa"],
  ] as const)(
    "with %s the window shows loading until the start has decided, then one screen",
    async (_, last, shown) => {
      if (last) {
        fake.respond("cloud_get_last_user", { value: last });
        fake.respond("cloud_load_tokens", { value: tokens });
        // The build's cloud address has no server here: the saved profile opens the shell offline.
        fake.respond("cloud_load_profile", {
          value: { id: last, email: "hekim@nuvak.test", firstName: "Ayşe", lastName: "Yılmaz" },
        });
        ackKvkk(last);
      }
      // Every view the window draws, in order.
      const views: string[] = [];
      const seen = new MutationObserver(() => {
        const view = document.body.textContent?.includes(LOADING_TEXT)
          ? "loading"
          : screen.queryByRole("button", { name: "Giriş Yap" })
            ? "sign-in"
            : "other";
        if (views.at(-1) !== view) views.push(view);
      });
      seen.observe(document.body, { childList: true, subtree: true, characterData: true });
      const { container } = render(<AppShell />);
      if (container.textContent?.includes(LOADING_TEXT)) views.unshift("loading");
      if (last) await screen.findByRole("heading", { name: shown }, { timeout: 10_000 });
      else await screen.findByRole("button", { name: shown });
      await waitFor(() => expect(useCloudAuth.getState().initRunning).toBe(false));
      seen.disconnect();
      expect(views[0]).toBe("loading");
      expect(views.filter((v) => v === "sign-in").length).toBe(last ? 0 : 1);
      if (!last) expect(views.at(-1)).toBe("sign-in");
    },
  );

  it.each([
    ["no saved session", null],
    ["a saved session", "u1"],
  ] as const)("with %s the window takes over the page's first frame as it stands", async (_, last) => {
    if (last) {
      fake.respond("cloud_get_last_user", { value: last });
      fake.respond("cloud_load_tokens", { value: tokens });
    }
    const container = document.body.appendChild(document.createElement("div"));
    container.innerHTML = firstFrameHtml();
    const drawn = container.firstChild;
    const recovered: unknown[] = [];
    render(<AppShell />, { container, hydrate: true, onRecoverableError: (e) => recovered.push(e) });
    // Hydration kept the page's own node: nothing was drawn again.
    expect(container.firstChild).toBe(drawn);
    await waitFor(() => expect(useCloudAuth.getState().startSettled).toBe(true));
    expect(recovered).toEqual([]);
  });

  it("runs the cloud start again on every engine change without taking the sign-in form away", async () => {
    const user = userEvent.setup();
    fake.respond("sidecar_status", { value: true });
    render(<AppShell />);
    await waitFor(() => expect(fake.callsOf("set_current_user")).toHaveLength(1));
    await waitFor(() => expect(useCloudAuth.getState().initRunning).toBe(false));
    const email = await screen.findByLabelText("Email");
    await user.type(email, "hekim@");
    const starts = fake.callsOf("cloud_get_api_url").length;

    // Each change re-runs the start while the doctor types; the form and its text stay.
    const shown: boolean[] = [];
    const unsubscribe = useCloudAuth.subscribe((s) => shown.push(s.isInitializing));
    const held = fake.defer("cloud_get_last_user");
    act(() => fake.fire("sidecar:restarting", null));
    await waitFor(() => expect(fake.callsOf("cloud_get_api_url").length).toBe(starts + 1));
    await waitFor(() => expect(fake.callsOf("cloud_get_last_user").length).toBeGreaterThan(1));
    await user.type(screen.getByLabelText("Email"), "nuvak");
    held.resolve(null);
    act(() => fake.fire("sidecar:engine_ready", null));
    await waitFor(() => expect(fake.callsOf("cloud_get_api_url").length).toBe(starts + 2));
    await user.type(screen.getByLabelText("Email"), ".test");
    await waitFor(() => expect(useCloudAuth.getState().initRunning).toBe(false));
    unsubscribe();

    expect(screen.getByLabelText("Email")).toBe(email);
    expect((email as HTMLInputElement).value).toBe("hekim@nuvak.test");
    expect(screen.queryByText(LOADING_TEXT)).toBeNull();
    expect(shown).not.toContain(true);
  });

  it("a re-run that finds a saved session to restore goes through the loading view", async () => {
    render(<AppShell />);
    await waitFor(() => expect(fake.callsOf("cloud_get_last_user")).toHaveLength(1));
    await waitFor(() => expect(useCloudAuth.getState().initRunning).toBe(false));
    await screen.findByLabelText("Email");
    // Signed in with "Beni hatırla" in another window meanwhile.
    fake.respond("cloud_get_last_user", { value: "u1" });
    fake.respond("cloud_load_tokens", { value: tokens });
    fake.respond("cloud_load_profile", { value: null });
    fake.respond("cloud_save_profile", { value: null });
    ackKvkk("u1");
    const held = fake.defer("cloud_load_tokens");
    act(() => fake.fire("sidecar:engine_ready", null));
    await waitFor(() => expect(fake.callsOf("cloud_load_tokens")).toHaveLength(1));
    expect(screen.getByLabelText("Email")).toBeTruthy();
    held.resolve(tokens);
    await screen.findByText(LOADING_TEXT);
    // (The restore itself then tries the cloud at the build's address.)
    await waitFor(() => expect(useCloudAuth.getState().initRunning).toBe(false));
  });

  it("an address stored for the local machine is replaced by the build's and written back", async () => {
    fake.respond("cloud_get_api_url", { value: "http://localhost:3000/" });
    render(<AppShell />);
    await screen.findByRole("button", { name: "Giriş Yap" });
    expect(fake.callsOf("cloud_set_api_url")[0].args).toEqual({ url: import.meta.env.VITE_NUVAK_CLOUD_URL });
  });

  it("a failed read of the address shows its text on the sign-in screen", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.respond("cloud_get_api_url", { error: "ayar okunamadı" });
    render(<AppShell />);
    await screen.findByText("Cloud config okunamadı: ayar okunamadı");
    expect(error).toHaveBeenCalledWith("[cloud] cloud_get_api_url failed:", "ayar okunamadı");
  });

  it("a user switch during the first user's key step leaves no screen for them and hands the engine the second user's key", async () => {
    fake.respond("sidecar_status", { value: true });
    const probeA = fake.defer("crypto_probe_key_state");
    signIn("u-a");
    render(<AppShell />);
    await waitFor(() => expect(keySteps()).toEqual(["set_current_user:u-a", "crypto_probe_key_state:u-a"]));
    signIn("u-b");
    await waitFor(() => expect(keySteps().at(-1)).toBe("sidecar_request:u-b"));
    // A's probe answers late: its run was replaced and stops before anything else.
    probeA.resolve("AllSourcesMissing");
    await act(async () => {});
    await waitFor(() =>
      expect(fake.callsOf("migrate_legacy_data_for_user").map((c) => c.args.userId)).toEqual(["u-b"]),
    );
    expect(keySteps().filter((s) => s.startsWith("sidecar_request"))).toEqual(["sidecar_request:u-b"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("at a change of doctor the leaving doctor's late events and answers stay out of the next doctor's stores", async () => {
    const itemOf = (id: string): ConsultationView => consultation({ id });
    const ids = () => useConsultationStore.getState().items.map((i) => i.id);
    signIn("u-a");
    render(<AppShell />);
    await waitFor(() => expect(keySteps()).toContain("set_current_user:u-a"));
    listenConsultationEvents();
    await waitFor(() => expect(fake.listenerCount(events.consultationUpdated)).toBe(1));
    act(() => fake.fire(events.consultationUpdated, [itemOf("a-1")]));
    expect(ids()).toEqual(["a-1"]);
    // A asks for the stored list; its answer comes after the change.
    const lateList = fake.defer("consultation_get_all");
    const refreshed = refreshConsultations();

    // B signs in; the native side is still changing over.
    const change = fake.defer("set_current_user");
    signIn("u-b");
    await waitFor(() => expect(keySteps()).toContain("set_current_user:u-b"));
    expect(ids()).toEqual([]);
    act(() => {
      fake.fire(events.consultationUpdated, [itemOf("a-2")]);
      fake.fire(events.consultationPolled, { pendingCount: 1 });
    });
    lateList.resolve([itemOf("a-3")]);
    await act(() => refreshed);
    expect(ids()).toEqual([]);
    expect(useEventLog.getState().entries).toEqual([]);

    // The native side serves B: B's own list is taken.
    change.resolve(null);
    await waitFor(() => expect(fake.callsOf("crypto_probe_key_state").at(-1)?.args.userId).toBe("u-b"));
    act(() => fake.fire(events.consultationUpdated, [itemOf("b-1")]));
    expect(ids()).toEqual(["b-1"]);
  });

  it("a sign-in before the native side answered the sign-out is a turn of its own: its events are taken once it is served", async () => {
    const ids = () => useConsultationStore.getState().items.map((i) => i.id);
    signIn("u-a");
    render(<AppShell />);
    await waitFor(() => expect(keySteps()).toContain("set_current_user:u-a"));
    listenConsultationEvents();
    await waitFor(() => expect(fake.listenerCount(events.consultationUpdated)).toBe(1));

    // A signs out; the native side is slow to let them go, and B signs in meanwhile.
    const signOut = fake.defer("set_current_user");
    act(() => useCloudAuth.setState({ user: null }));
    await waitFor(() => expect(keySteps()).toContain("set_current_user:-"));
    signIn("u-b");
    await waitFor(() => expect(fake.callsOf("crypto_probe_key_state").at(-1)?.args.userId).toBe("u-b"));
    act(() => fake.fire(events.consultationUpdated, [consultation({ id: "b-1" })]));
    expect(ids()).toEqual(["b-1"]);

    // The sign-out's late answer changes nothing for B.
    signOut.resolve(null);
    await act(async () => {});
    act(() => fake.fire(events.consultationUpdated, [consultation({ id: "b-2" })]));
    expect(ids()).toEqual(["b-2"]);
  });

  it("the next doctor's wallet, asked at the change, is theirs and is kept", async () => {
    const email = "cuzdan-b@nuvak.test";
    const b = (await control("POST", "/__control/users", {
      email,
      password: "parola-123",
      ledger: [{ kind: "topup", amountMinor: 700 }],
    })) as { user: { id: string } };
    const login = await fetch(standin.url + "/auth/login", {
      method: "POST",
      headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
      body: JSON.stringify({ email, password: "parola-123" }),
    });
    const bTokens = ((await login.json()) as { tokens: StoredAuthTokens }).tokens;
    signIn("u-a");
    render(<AppShell />);
    await waitFor(() => expect(useWalletStore.getState().wallet).not.toBeNull());
    expect(useWalletStore.getState().wallet?.balanceMinor).not.toBe(700);

    // The native side serves B only after the wallet was asked for.
    const change = fake.defer("set_current_user");
    signIn(b.user.id, bTokens);
    await waitFor(() => expect(keySteps()).toContain("set_current_user:" + b.user.id));
    change.resolve(null);
    await waitFor(() => expect(useWalletStore.getState().wallet?.balanceMinor).toBe(700));
  });

  it("a restore request goes with its user: another user never sees it", async () => {
    await fetch(standin.url + "/me/key-backup", {
      method: "PUT",
      headers: {
        Accept: "application/vnd.nuvak.v1+json",
        "Content-Type": "application/json",
        Authorization: "Bearer " + tokens.accessToken,
      },
      body: JSON.stringify({ blob: "AAAA", kdfParams: { algo: "argon2id" }, keyVersion: 1 }),
    });
    fake.respond("sidecar_status", { value: true });
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    signIn("u-a");
    render(<AppShell />);
    await screen.findByRole("heading", { name: RESTORE_TEXT.title });

    const probeB = fake.defer("crypto_probe_key_state");
    signIn("u-b");
    await waitFor(() => expect(screen.queryByRole("heading", { name: RESTORE_TEXT.title })).toBeNull());
    probeB.resolve("Present");
    await waitFor(() => expect(keySteps().at(-1)).toBe("sidecar_request:u-b"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a keyring block holds until Tekrar Dene runs the whole step again, probe included", async () => {
    fake.respond("sidecar_status", { value: true });
    fake.respond("crypto_probe_key_state", { value: "KeyringUnavailable" });
    signIn("u1");
    render(<AppShell />);
    await screen.findByRole("heading", { name: "Sistem anahtar deposuna erişilemiyor" });
    expect(fake.callsOf("sidecar_request")).toEqual([]);
    fake.respond("crypto_probe_key_state", { value: "Present" });
    await userEvent.click(screen.getByRole("button", { name: "Tekrar Dene" }));
    await waitFor(() => expect(fake.callsOf("sidecar_request")).toHaveLength(1));
    expect(fake.callsOf("crypto_probe_key_state")).toHaveLength(2);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("giving up the restore provisions a new key without probing", async () => {
    await fetch(standin.url + "/me/key-backup", {
      method: "PUT",
      headers: {
        Accept: "application/vnd.nuvak.v1+json",
        "Content-Type": "application/json",
        Authorization: "Bearer " + tokens.accessToken,
      },
      body: JSON.stringify({ blob: "AAAA", kdfParams: { algo: "argon2id" }, keyVersion: 1 }),
    });
    fake.respond("sidecar_status", { value: true });
    fake.respond("crypto_probe_key_state", { value: "AllSourcesMissing" });
    signIn("u1");
    render(<AppShell />);
    await screen.findByRole("heading", { name: RESTORE_TEXT.title });
    await userEvent.click(screen.getByRole("button", { name: RESTORE_TEXT.forgot }));
    await userEvent.click(screen.getByRole("button", { name: RESTORE_TEXT.giveUp }));
    await waitFor(() => expect(fake.callsOf("sidecar_request")).toHaveLength(1));
    expect(fake.callsOf("crypto_probe_key_state")).toHaveLength(1);
    expect(fake.callsOf("crypto_provision_master_key")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("KeyRestoreDialog", () => {
  beforeEach(async () => {
    setTokens(tokens);
    await fetch(standin.url + "/me/key-backup", {
      method: "PUT",
      headers: {
        Accept: "application/vnd.nuvak.v1+json",
        "Content-Type": "application/json",
        Authorization: "Bearer " + tokens.accessToken,
      },
      body: JSON.stringify({ blob: "AAAA", kdfParams: { algo: "argon2id" }, keyVersion: 1 }),
    });
    setBaseUrl(standin.url);
  });

  it("submits only with a password and shows the failure texts, keeping the password", async () => {
    const onRestored = vi.fn();
    render(<KeyRestoreDialog userId="u1" onRestored={onRestored} onGiveUp={() => {}} />);
    const field = screen.getByPlaceholderText(RESTORE_TEXT.placeholder);
    const submit = screen.getByRole("button", { name: RESTORE_TEXT.submit });
    expect(document.activeElement).toBe(field);
    expect((submit as HTMLButtonElement).disabled).toBe(true);
    await userEvent.keyboard("{Enter}");
    expect(fake.callsOf("crypto_restore_key_backup")).toEqual([]);

    for (const [error, text] of [
      ["Cipher error: aead::Error", RESTORE_TEXT.wrongPassword],
      ["Cipher error: argon2 türetme fail: salt is too short", RESTORE_TEXT.wrongPassword],
      ["IO error: x", "Geri yükleme başarısız: IO error: x"],
    ]) {
      fake.respond("crypto_restore_key_backup", { error });
      await userEvent.clear(field);
      await userEvent.type(field, "yanlis{Enter}");
      await screen.findByText(text);
      expect((field as HTMLInputElement).value).toBe("yanlis");
    }
    expect(fake.callsOf("crypto_restore_key_backup").at(-1)!.args).toEqual({
      userId: "u1",
      password: "yanlis",
      blob: "AAAA",
      kdfParams: { algo: "argon2id" },
    });

    fake.respond("crypto_restore_key_backup", { value: null });
    await userEvent.click(submit);
    await waitFor(() => expect(onRestored).toHaveBeenCalledTimes(1));
  });

  it("Escape does not close it; the give-up confirmation goes back with the password kept", async () => {
    const onGiveUp = vi.fn();
    render(<KeyRestoreDialog userId="u1" onRestored={() => {}} onGiveUp={onGiveUp} />);
    await userEvent.type(screen.getByPlaceholderText(RESTORE_TEXT.placeholder), "parola");
    await userEvent.keyboard("{Escape}");
    await userEvent.click(screen.getByRole("button", { name: RESTORE_TEXT.forgot }));
    expect(screen.getByText("açılamaz")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: RESTORE_TEXT.back }));
    expect((screen.getByPlaceholderText(RESTORE_TEXT.placeholder) as HTMLInputElement).value).toBe("parola");
    await userEvent.click(screen.getByRole("button", { name: RESTORE_TEXT.forgot }));
    await userEvent.click(screen.getByRole("button", { name: RESTORE_TEXT.giveUp }));
    expect(onGiveUp).toHaveBeenCalledTimes(1);
  });
});
