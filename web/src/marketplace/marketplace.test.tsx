// The marketplace screens over the fake native side and the stand-in cloud over HTTP.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens } from "../cloud/client";
import { useCloudAuth } from "../cloud/sessionStore";
import { control as control_api, startStandin, type Standin } from "../../test/cloudStandin";
import { storageSet } from "../lib/storage";
import { captureSummary, CustomRequestDialog, requestBody } from "./CustomRequestDialog";
import { compareVersions, formatSize, SEEN_KEY, useMarketplaceInbox } from "./inboxStore";
import { changeDoctor, settleTurn } from "../shell/doctorTurn";
import { AUTOMATIONS_CHANGED } from "../automations/model";
import { MarketplaceInbox } from "./MarketplaceInbox";
import { INBOX_TEXTS, REQUEST_TEXTS as R } from "./texts";

let standin: Standin;
let fake: FakeControl;
let userId: string;
const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);
const ARTIFACT = {
  files: { "manifest.json": "e30=" },
  contentHash: "00",
  signature: "a.b.c",
  signerKeyId: "pub-prod-1",
};

async function publish(id: string, version: string, extra: object = {}) {
  await control("POST", "/__control/marketplace", {
    userId,
    item: { id, version, name: `Paket ${id}`, description: "Açıklama", ...extra },
    artifact: ARTIFACT,
  });
}

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});
beforeEach(async () => {
  useMarketplaceInbox.getState().clear();
  await control("POST", "/__control/reset", {});
  setBaseUrl(standin.url);
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify({ email: "hekim@nuvak.test", password: "deneme-parola" }),
  });
  const body = await res.json();
  userId = body.user.id;
  setTokens(body.tokens);
  useCloudAuth.setState({ user: { id: userId, email: "hekim@nuvak.test" } });
  fake = installFakeBridge();
  fake.respond("automation_list", { value: [] });
});

describe("versions and sizes", () => {
  it.each([
    ["1.2.10", "1.2.9", 1],
    ["1.2.0-beta.1", "1.2", 0],
    ["2.0+build", "2.0.0", 0],
    ["v1.2", "0.2.0", 0],
    ["", "0", 0],
    ["1.10", "1.9.9", 1],
    ["0.8.3", "0.9", -1],
    ["1.2.3.4", "1.2.3", 0],
  ])("compare_versions(%j, %j) = %i", (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
    expect(compareVersions(b, a)).toBe(-want || 0);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1,0 KB"],
    [1536, "1,5 KB"],
    [1024 * 1024 - 1, "1.024,0 KB"],
    [1024 * 1024, "1,0 MB"],
    [5.25 * 1024 * 1024, "5,3 MB"],
  ])("format_size(%i) = %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe("inbox store", () => {
  it("counts items never seen by id and version, so a new version is unseen again", async () => {
    await publish("a", "1.0.0");
    await publish("b", "1.0.0");
    const store = useMarketplaceInbox.getState();
    await store.refresh();
    expect(useMarketplaceInbox.getState()).toMatchObject({ unseenCount: 2, loaded: true, error: null });
    useMarketplaceInbox.getState().markAllSeen();
    expect(useMarketplaceInbox.getState().unseenCount).toBe(0);
    expect(JSON.parse(localStorage.getItem(SEEN_KEY)!)).toEqual(["a@1.0.0", "b@1.0.0"]);
    await publish("a", "1.1.0");
    await store.refresh();
    expect(useMarketplaceInbox.getState().unseenCount).toBe(1);
  });

  it("reads an unreadable seen set as empty", async () => {
    storageSet("local", SEEN_KEY, "{bozuk");
    await publish("a", "1.0.0");
    await useMarketplaceInbox.getState().refresh();
    expect(useMarketplaceInbox.getState().unseenCount).toBe(1);
  });

  it("keeps the items of a failed refresh and says so", async () => {
    await publish("a", "1.0.0");
    await useMarketplaceInbox.getState().refresh();
    await control("POST", "/__control/fault", { op: "marketplace.list", status: 500 });
    await useMarketplaceInbox.getState().refresh();
    const s = useMarketplaceInbox.getState();
    expect(s.items.map((i) => i.id)).toEqual(["a"]);
    expect(s).toMatchObject({ loaded: true, error: INBOX_TEXTS.error });
  });

  it.each([
    ["A→B", ["dr-b"]],
    ["A→B→A", ["dr-b", "dr-a"]],
  ])("drops a list asked in A's turn that arrives after %s; the doctor at the desk's own lands", async (_, path) => {
    await publish("a", "1.0.0");
    const pending = useMarketplaceInbox.getState().refresh();
    for (const doctor of path) {
      changeDoctor(doctor);
      settleTurn(doctor);
    }
    await pending;
    expect(useMarketplaceInbox.getState()).toMatchObject({ items: [], unseenCount: 0, loaded: false });
    await useMarketplaceInbox.getState().refresh();
    expect(useMarketplaceInbox.getState()).toMatchObject({ items: [{ id: "a" }], unseenCount: 1, loaded: true });
  });

  it("takes a list asked at the change once the native side serves the next doctor", async () => {
    await publish("a", "1.0.0");
    changeDoctor("dr-b");
    const pending = useMarketplaceInbox.getState().refresh();
    settleTurn("dr-b");
    await pending;
    expect(useMarketplaceInbox.getState()).toMatchObject({ items: [{ id: "a" }], loaded: true });
  });
});

describe("MarketplaceInbox", () => {
  const row = (id: string) => document.querySelector(`[data-item^="${id}@"]`) as HTMLElement | null;

  it("runs its showing steps only when shown: refresh, then everything seen", async () => {
    await publish("a", "1.0.0");
    await useMarketplaceInbox.getState().refresh();
    const { rerender } = render(<MarketplaceInbox active={false} sidecarReady />);
    await act(async () => {});
    expect(useMarketplaceInbox.getState().unseenCount).toBe(1);
    expect(fake.callsOf("automation_list")).toEqual([]);
    rerender(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(useMarketplaceInbox.getState().unseenCount).toBe(0));
    expect(fake.callsOf("automation_list")).toHaveLength(1);
    expect(row("a")).not.toBeNull();
  });

  it("shows what is not installed or older, with its facts; equal versions stay hidden", async () => {
    fake.respond("automation_list", {
      value: [
        { id: "same", version: "1.0.0" },
        { id: "older", version: "1.0.0" },
      ],
    });
    await publish("same", "1.0.0");
    await publish("older", "1.2.0", { sizeBytes: 2048, minNuvakVersion: "0.8.0" });
    await publish("new", "0.1.0");
    render(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(row("older")).not.toBeNull());
    await vi.waitFor(() => expect(row("same")).toBeNull());
    expect(within(row("older")!).getByRole("button").textContent).toBe("Güncelle (v1.2.0)");
    expect(row("older")!.textContent).toContain("2,0 KB · Gerekli sürüm: 0.8.0 · İmza: pub-prod-1");
    expect(within(row("new")!).getByRole("button").textContent).toBe("Yükle");
  });

  it("says when everything is installed, and when nothing was sent", async () => {
    fake.respond("automation_list", { value: [{ id: "a", version: "2.0.0" }] });
    await publish("a", "1.0.0");
    const { unmount } = render(<MarketplaceInbox active sidecarReady />);
    await screen.findByText(INBOX_TEXTS.allInstalled);
    unmount();
    await control("POST", "/__control/reset", {});
    useMarketplaceInbox.getState().clear();
    render(<MarketplaceInbox active sidecarReady />);
    await screen.findByText(INBOX_TEXTS.emptyTitle);
  });

  it.each([
    ["an older application", "0.8.3", true],
    ["an unreadable application version", null, false],
    ["the required version itself", "0.9.0-beta.2", false],
  ])("marks a package too old only for %s", async (_n, version, tooOld) => {
    fake = installFakeBridge({ version });
    fake.respond("automation_list", { value: [] });
    await publish("yeni", "1.0.0", { minNuvakVersion: "0.9" });
    render(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(row("yeni")).not.toBeNull());
    const button = within(row("yeni")!).getByRole("button") as HTMLButtonElement;
    await vi.waitFor(() => expect(button.disabled).toBe(tooOld));
    if (tooOld) {
      expect(button.textContent).toBe("Güncelleme gerekli");
      expect(button.title).toBe("Bu iş akışı Nuvak 0.9 veya üstünü ister");
      expect(row("yeni")!.textContent).toContain(
        "Bu iş akışı Nuvak 0.9 veya üstünü ister (sizde v0.8.3). Kurmadan önce Nuvak'i güncelleyin.",
      );
    } else {
      expect(button.textContent).toBe("Yükle");
    }
  });

  it("downloads, installs under the item's id, reloads the installed versions and tells the lists", async () => {
    await publish("ozel/rapor", "1.0.0");
    let installed: { id: string; version: string }[] = [];
    fake.handle("automation_list", () => installed);
    fake.handle("marketplace_install", ({ automationId }) => {
      installed = [{ id: automationId, version: "1.0.0" }];
      return automationId;
    });
    const changed = vi.fn();
    window.addEventListener(AUTOMATIONS_CHANGED, changed);
    render(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(row("ozel/rapor")).not.toBeNull());
    fireEvent.click(within(row("ozel/rapor")!).getByRole("button", { name: "Yükle" }));
    await screen.findByText((t) => t.includes(INBOX_TEXTS.done));
    expect(fake.callsOf("marketplace_install")).toEqual([
      { cmd: "marketplace_install", args: { automationId: "ozel/rapor", artifact: ARTIFACT } },
    ]);
    const downloads = (await control("GET", "/__control/requests?op=marketplace.download")).items;
    expect(downloads.map((r: { path: string }) => r.path)).toEqual([
      "/marketplace/packages/ozel%2Frapor/1.0.0/download",
    ]);
    await vi.waitFor(() => expect(row("ozel/rapor")).toBeNull());
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener(AUTOMATIONS_CHANGED, changed);
  });

  // The native side keeps the change for the engine's next restart while the doctor is on duty.
  it("an install the engine takes after the doctor's duty says so and is not offered again, also on a new visit", async () => {
    await publish("lab", "1.0.0");
    let waiting: string[] = [];
    fake.respond("automation_list", { value: [] });
    fake.handle("automation_pending_changes", () => waiting);
    fake.handle("marketplace_install", ({ automationId }) => {
      waiting = [automationId];
      return automationId;
    });
    const { unmount } = render(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(row("lab")).not.toBeNull());
    fireEvent.click(within(row("lab")!).getByRole("button", { name: "Yükle" }));
    await within(row("lab")!).findByText(INBOX_TEXTS.arriving);
    expect(within(row("lab")!).queryByRole("button")).toBeNull();
    expect(screen.queryByText((t) => t.includes(INBOX_TEXTS.done))).toBeNull();
    unmount();

    render(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(within(row("lab")!).getByText(INBOX_TEXTS.arriving)).toBeTruthy());
    expect(within(row("lab")!).queryByRole("button")).toBeNull();
  });

  it("shows the install command's refusal on the item", async () => {
    await publish("a", "1.0.0");
    fake.respond("marketplace_install", {
      error: "Paket imzası doğrulanamadı (kurcalanmış veya güvenilmeyen yayıncı).",
    });
    render(<MarketplaceInbox active sidecarReady />);
    await vi.waitFor(() => expect(row("a")).not.toBeNull());
    fireEvent.click(within(row("a")!).getByRole("button", { name: "Yükle" }));
    expect((await within(row("a")!).findByRole("alert")).textContent).toBe(
      "Paket imzası doğrulanamadı (kurcalanmış veya güvenilmeyen yayıncı).",
    );
    expect(within(row("a")!).getByRole("button").textContent).toBe("Yükle");
  });

  it("asks for a sign-in without a user", () => {
    useCloudAuth.setState({ user: null });
    render(<MarketplaceInbox active sidecarReady />);
    expect(screen.getByText(INBOX_TEXTS.signedOut)).toBeTruthy();
  });
});

describe("request form", () => {
  it.each([
    [
      "trimmed fields, no scope, no capture",
      { title: " T ", description: " D ", scope: "  ", usagePattern: "one-time" as const },
      null,
      { kind: "workflow", title: "T", description: "D", usagePattern: "one-time" },
    ],
    [
      "scope and capture",
      { title: "T", description: "D", scope: " 3. kat ", usagePattern: "weekly" as const },
      { captureId: "c", capture: { host: "h" }, confirmed: true },
      {
        kind: "workflow",
        title: "T",
        description: "D",
        scopeNote: "3. kat",
        usagePattern: "weekly",
        capture: { host: "h" },
      },
    ],
  ])("request_body: %s", (_n, form, recording, body) => {
    expect(requestBody(form, recording)).toEqual(body);
  });

  it.each([
    [
      { host: "h.example", requests: [1, 2], navigations: [1] },
      { host: "h.example", requests: 2, navigations: 1 },
    ],
    [{}, { host: "", requests: 0, navigations: 0 }],
    [
      { host: 5, requests: "x" },
      { host: "", requests: 0, navigations: 0 },
    ],
  ])("capture_summary(%j)", (capture, summary) => {
    expect(captureSummary(capture)).toEqual(summary);
  });

  function engine() {
    fake.handle("sidecar_request", ({ msgType, payload }) => {
      if (msgType === "capture.start") {
        queueMicrotask(() =>
          fake.fire("sidecar:capture_completed", { accountId: payload.accountId, captureId: "cap-1" }),
        );
        return { success: true };
      }
      if (msgType === "capture.read")
        return { success: true, capture: { host: "hbys.test", requests: [1, 2, 3], navigations: [1, 2] } };
      return { success: true };
    });
  }
  const engineSent = (type: string) =>
    fake
      .callsOf("sidecar_request")
      .filter((c) => c.args.msgType === type)
      .map((c) => c.args.payload);

  async function record() {
    fireEvent.change(screen.getByLabelText(R.addressLabel), { target: { value: " http://hbys.test/ " } });
    fireEvent.click(screen.getByRole("button", { name: R.start }));
    return screen.findByTestId("recording-summary");
  }

  it("gates sending on title, description and a confirmed recording", async () => {
    engine();
    render(<CustomRequestDialog onClose={() => {}} />);
    const send = () => screen.getByRole("button", { name: R.send }) as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    fireEvent.submit(send().closest("form")!);
    expect(screen.getByRole("alert").textContent).toBe(R.needFields);
    fireEvent.change(screen.getByLabelText(R.title), { target: { value: "Başlık" } });
    fireEvent.change(screen.getByLabelText(R.description), { target: { value: "Açıklama" } });
    expect(send().disabled).toBe(false);
    const summary = await record();
    expect(summary.textContent).toBe("Kayıt ekli: hbys.test · 3 servis, 2 sayfa. İçerik anonimdir (yalnız yol/yapı).");
    expect(engineSent("capture.start")).toEqual([{ accountId: "guided-capture", url: "http://hbys.test/" }]);
    expect(send().disabled).toBe(true);
    expect(send().title).toBe(R.needPreview);
    fireEvent.click(screen.getByRole("button", { name: R.remove }));
    expect(engineSent("capture.discard")).toEqual([{ captureId: "cap-1" }]);
    expect(send().disabled).toBe(false);
  });

  it("discards a recording still held when the dialog closes unsent", async () => {
    engine();
    const onClose = vi.fn();
    const { unmount } = render(<CustomRequestDialog fixedType="hizmet" onClose={onClose} />);
    expect(screen.getByRole("heading").textContent).toBe(R.headingService);
    expect(screen.queryByText(R.type)).toBeNull();
    await record();
    fireEvent.click(screen.getByRole("button", { name: R.cancel }));
    expect(onClose).toHaveBeenCalled();
    unmount();
    expect(engineSent("capture.discard")).toEqual([{ captureId: "cap-1" }]);
  });

  it("sends the confirmed, re-read recording and lists the request", async () => {
    engine();
    render(<CustomRequestDialog onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText(R.title), { target: { value: "Konsültasyon listesi" } });
    fireEvent.change(screen.getByLabelText(R.description), { target: { value: "Her sabah" } });
    await record();
    fake.handle("sidecar_request", ({ msgType }) =>
      msgType === "capture.read" ? { success: true, capture: { host: "hbys.test", edited: true } } : { success: true },
    );
    fireEvent.click(screen.getByRole("button", { name: R.preview }));
    await screen.findByRole("button", { name: R.previewOpen });
    const label = "capture-preview-cap-1";
    await vi.waitFor(() => expect(fake.windows.has(label)).toBe(true));
    fake.fire("capture:preview_confirmed", { captureId: "cap-1" });
    await act(() => fake.bridge.window.close(label));
    await screen.findByText(R.confirmed);
    fireEvent.click(screen.getByRole("button", { name: R.send }));
    await screen.findByText(R.sent);
    const state = await control("GET", "/__control/state");
    expect(state.userRequests.map((r: { capture: unknown }) => r.capture)).toEqual([
      { host: "hbys.test", edited: true },
    ]);
    expect(engineSent("capture.discard")).toEqual([{ captureId: "cap-1" }]);
    expect(screen.getByRole("button", { name: R.close })).toBeTruthy();
    const listed = await screen.findByText("Konsültasyon listesi");
    expect(listed.closest("li")!.textContent).toContain("Yeni");
  });
});
