// The library's pages over the fake native side and the stand-in cloud's catalog.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens } from "../cloud/client";
import { useCloudAuth } from "../cloud/sessionStore";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import { AUTOMATIONS_CHANGED } from "../home/runs";
import { LibraryItemPage, versionLine } from "./LibraryItemPage";
import { ACQUIRED_LINGER_MS, LibraryPage } from "./LibraryPage";
import { LibrarySectionPage } from "./LibrarySectionPage";

let standin: Standin;
let fake: FakeControl;
const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);

const CATALOG = [
  { id: "automations", name: "Modülün kendisi", version: "1.0.0" },
  { id: "hematoloji-vizit", name: "Hematoloji vizit raporu", version: "1.2.0", category: "vizit" },
  { id: "nefroloji-vizit", name: "Nefroloji vizit raporu", description: "Diyaliz hastaları", version: "1.0.0" },
  { id: "ozel-akis", name: "Özel akış", version: "2.0.0", acquisition: "request" },
];

/** Signs the seeded user in with the stand-in; answers the user's id. */
async function signIn(fields: Record<string, unknown> = {}, hidden: string[] = []): Promise<string> {
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify(SEED_USER),
  });
  const body = await res.json();
  setTokens(body.tokens);
  useCloudAuth.setState({
    user: { id: body.user.id, email: SEED_USER.email, workplace: { unitId: "hem" }, ...fields },
    hiddenBuiltinIds: hidden,
  });
  return body.user.id;
}

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});
beforeEach(async () => {
  await control("POST", "/__control/reset", { seed: { catalog: CATALOG } });
  setBaseUrl(standin.url);
  fake = installFakeBridge({
    commands: {
      automation_list: {
        value: [{ id: "hematoloji-vizit", name: "Hematoloji vizit raporu", version: "1.2.0", category: "vizit" }],
      },
      run_list: { value: [] },
      artifact_run_list: { value: [] },
    },
  });
});

describe("LibraryPage", () => {
  it("offers the catalog items that are neither modules nor installed, request-only ones without a button", async () => {
    await signIn();
    render(<LibraryPage onNavigate={vi.fn()} />);
    const list = await screen.findByRole("region", { name: "Eklenebilecekler" }, { timeout: 5000 });
    expect(list.textContent).toContain("Nefroloji vizit raporu");
    expect(list.textContent).toContain("Talep ile");
    expect(list.textContent).not.toContain("Hematoloji");
    expect(list.textContent).not.toContain("Modülün kendisi");
    expect(screen.getAllByRole("button", { name: "Edin" })).toHaveLength(1);
    expect(screen.getByText(/Bu araçların edinim akışı yakında açılıyor/)).toBeTruthy();
  });

  it("keeps the waiting text when the catalog cannot be read, and an empty catalog says so", async () => {
    await signIn();
    await control("POST", "/__control/fault", { op: "catalog.list", status: 500, times: 1 });
    const first = render(<LibraryPage onNavigate={vi.fn()} />);
    await waitFor(async () =>
      expect((await control("GET", "/__control/requests?op=catalog.list")).items).toHaveLength(1),
    );
    await act(async () => {});
    expect(screen.getByText(/Araç kataloğu yükleniyor…/)).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Eklenebilecekler" })).toBeNull();
    first.unmount();
    await control("POST", "/__control/reset", { seed: { catalog: [] } });
    await signIn();
    render(<LibraryPage onNavigate={vi.fn()} />);
    expect(await screen.findByText(/Araç kataloğu yakında burada olacak/)).toBeTruthy();
  });

  it("a failed acquisition shows Edinilemedi with the error as its title and the button comes back", async () => {
    await signIn();
    render(<LibraryPage onNavigate={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Edin" }));
    const failed = await screen.findByText("Edinilemedi");
    expect(failed.getAttribute("title")).toContain("Paket bulunamadı.");
    expect(screen.getByRole("button", { name: "Edin" }).hasAttribute("disabled")).toBe(false);
    expect(fake.callsOf("marketplace_install")).toEqual([]);
  });

  it("an acquired item shows its tick, raises the list event once and leaves 1.5 s later", async () => {
    const userId = await signIn();
    fake.handle("marketplace_install", () => null);
    const changed = vi.fn();
    window.addEventListener(AUTOMATIONS_CHANGED, changed);
    // The package the download hands out: published for this user at the catalog's version.
    await control("POST", "/__control/marketplace", {
      userId,
      item: { id: "nefroloji-vizit", version: "1.0.0" },
      artifact: { manifest: { id: "nefroloji-vizit" } },
    });
    render(<LibraryPage onNavigate={vi.fn()} />);
    const edin = await screen.findByRole("button", { name: "Edin" });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await userEvent.click(edin);
      await screen.findByRole("button", { name: "✓ Edinildi" });
      expect(fake.callsOf("marketplace_install")[0]!.args).toMatchObject({ automationId: "nefroloji-vizit" });
      expect(changed).toHaveBeenCalledTimes(1);
      await act(async () => vi.advanceTimersByTime(ACQUIRED_LINGER_MS - 100));
      expect(screen.queryByText("Nefroloji vizit raporu")).not.toBeNull();
      await act(async () => vi.advanceTimersByTime(200));
      expect(screen.queryByText("Nefroloji vizit raporu")).toBeNull();
    } finally {
      vi.useRealTimers();
      window.removeEventListener(AUTOMATIONS_CHANGED, changed);
    }
  });

  it.each([
    ["no unit chosen", null, "Kurum ve birim seçin"],
    ["another unit", { unitId: "yb" }, "Bu araç sizin biriminiz için değil"],
  ])("a hidden module is dimmed and locked: %s", async (_, workplace, text) => {
    await signIn({ workplace }, ["consultation-alarm"]);
    render(<LibraryPage onNavigate={vi.fn()} />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Aç" })).toHaveLength(2);
    await act(async () => {});
  });
});

describe("LibraryItemPage", () => {
  it.each([
    ["1.2", "1.2", "Kurulu: v1.2 · Güncel"],
    ["1.2", "1.3", "Kurulu: v1.2 · Sunucuda: v1.3 (güncelleme hazır)"],
    ["1.2", undefined, "Kurulu: v1.2"],
    [undefined, "2.0", "Sunucudaki sürüm: v2.0"],
    [undefined, undefined, "Sürüm bilgisi yok"],
  ])("version line %j / %j", (installed, server, text) => {
    expect(versionLine(installed, server)).toBe(text);
  });

  it("an installed visit tool at the server's version offers Vizitler and no update", async () => {
    await signIn();
    render(<LibraryItemPage itemId="hematoloji-vizit" onNavigate={vi.fn()} />);
    expect(await screen.findByText("Kurulu: v1.2.0 · Güncel")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Vizitler'de aç" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Güncelle/ })).toBeNull();
    expect(screen.getByText("Henüz çalıştırma yok.")).toBeTruthy();
  });

  it("a request-only item says so, an unknown id offers the way back", async () => {
    await signIn();
    const nav = vi.fn();
    const { rerender } = render(<LibraryItemPage itemId="ozel-akis" onNavigate={nav} />);
    expect(await screen.findByText("Bu araç size özel gönderilir — talep oluşturun.")).toBeTruthy();
    rerender(<LibraryItemPage itemId="yok-boyle" onNavigate={nav} />);
    await userEvent.click(await screen.findByRole("button", { name: "Kütüphane'ye dön" }));
    expect(nav).toHaveBeenCalledWith("library");
  });

  it("lists this tool's runs, an unreadable report with its patient count", async () => {
    await signIn();
    fake.respond("run_list", {
      value: [
        {
          run_id: "20260305_hematoloji-vizit",
          automation_id: "",
          category: null,
          started_at: null,
          finished_at: null,
          patient_count: 0,
          readable: false,
          path: "",
        },
        {
          run_id: "r2",
          automation_id: "hematoloji-vizit",
          category: "vizit",
          started_at: "2026-03-05T14:07:00",
          finished_at: null,
          patient_count: 4,
          readable: true,
          path: "",
        },
        {
          run_id: "r3",
          automation_id: "baska",
          category: null,
          started_at: "2026-03-06T14:07:00",
          finished_at: null,
          patient_count: 4,
          readable: true,
          path: "",
        },
      ],
    });
    render(<LibraryItemPage itemId="hematoloji-vizit" onNavigate={vi.fn()} />);
    const history = await screen.findAllByTitle("Rapor Vizitler sayfasında açılır");
    expect(history.map((b) => b.textContent)).toEqual([
      "5.03.2026 14:07" + "4 hasta",
      "20260305_hematoloji-vizit0 hasta",
    ]);
  });
});

describe("LibrarySectionPage", () => {
  it.each([
    ["section:dev", "Bölüm bulunamadı."],
    ["section:nope", "Bölüm bulunamadı."],
  ])("%s", async (id, text) => {
    await signIn();
    render(<LibrarySectionPage sectionId={id} onNavigate={vi.fn()} />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("the services section is empty and asks for a service", async () => {
    await signIn();
    render(<LibrarySectionPage sectionId="section:services" onNavigate={vi.fn()} />);
    expect(screen.getByText(/Bu bölümde henüz araç yok/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Özel hizmet talebi" })).toBeTruthy();
  });

  it("the workflows section runs its tools", async () => {
    await signIn();
    const nav = vi.fn();
    render(<LibrarySectionPage sectionId="section:workflows" onNavigate={nav} />);
    expect(screen.getAllByRole("button", { name: "Çalıştır" })).toHaveLength(3);
    await userEvent.click(screen.getByRole("button", { name: "+ Kütüphane'den ekle" }));
    expect(nav).toHaveBeenCalledWith("library");
    expect(screen.getByRole("button", { name: "Özel iş akışı talebi" })).toBeTruthy();
  });
});
