// The automations screen on the real native side with the stand-in engine: the visit list, unit
// choice, display name, colour and order over a reload; a run with progress, log, a number question,
// its report window, outputs, observation output and recent runs; cancel, resume and reset; two
// cards at once; the refusal without an HBYS session, until the doctor has signed in; and an
// installed package's settings shown in the order it declares them.
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { WAIT, chooseSwitchAccount, signInThroughForm } from "./appSteps";
import { setUpRig, SEED_USER } from "./rig";
import { UNITS } from "../src/automations/units";

const rig = setUpRig();
const { startFakeHbys } = createRequire(import.meta.url)("../../engine/hbys/server.cjs") as {
  startFakeHbys: () => Promise<{ url: string; close: () => Promise<void> }>;
};

const EXTRA = [
  {
    id: "servis-vizit",
    name: "Servis vizit",
    version: "2.1.0",
    description: "Seçilen birimlerin yatan hastalarını toplar.",
    guide: "Birimleri ayarlardan seçin; her hasta için lab, vital ve notlar tek rapora girer.",
    category: "vizit",
    session: { kind: "none" },
    configSchema: {
      birimler: { type: "birim-select", label: "Birimler", required: true, hint: "Vizit yapılacak birimler" },
      limit: { type: "number", label: "Hasta sınırı", default: 0 },
    },
  },
  { id: "gece-vizit", name: "Gece vizit", version: "1.0.0", category: "vizit", session: { kind: "none" } },
  { id: "hbys-vizit", name: "HBYS vizit", version: "1.0.0", category: "vizit", session: { kind: "hbys-web" } },
  { id: "ozel-is", name: "Özel iş", version: "1.0.0", category: "ozel", session: { kind: "none" } },
];

/** A second doctor of the same unit, sharing the computer. */
const DOCTOR_B = {
  email: "ikinci@nuvak.test",
  password: "ikinci-parola-2026",
  firstName: "Ece",
  lastName: "Tan",
  workplace: { orgId: "org-ankara", unitId: "unit-hematoloji" },
  emailVerifiedAt: "2026-01-01T00:00:00.000Z",
};
const NO_HBYS = "HBYS bağlantısı yok. Sağ üstteki “Yetkilendir” ile HBYS oturumu açın.";
const RESUME_TAIL = ". Kaldığı yerden devam edebilir ya da sıfırlayıp baştan başlatabilirsiniz.";

async function visits(page: Page): Promise<void> {
  await page
    .getByRole("navigation", { name: "Ana menü" })
    .getByRole("button", { name: "Vizitler", exact: true })
    .click();
  await page.locator("article[data-automation-id]").first().waitFor();
}

/** The doctor `open()` signed in. */
let signedIn = "";

/** Signed in, the stand-in's knobs set, the application open on "Vizitler". */
async function open(knobs: Record<string, unknown> = {}): Promise<Page> {
  const { user } = await rig.signIn();
  signedIn = user.id;
  await rig.configureEngine({ automations: EXTRA, runStepMs: 50, ...knobs });
  const page = await rig.open("/", {
    before: async (p) => {
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  await visits(page);
  return page;
}

async function reload(page: Page): Promise<void> {
  await page.reload();
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  await visits(page);
}

const cardIds = (page: Page) =>
  page
    .locator("article[data-automation-id]")
    // The cards of the page shown; other kept-mounted modules hold their own lists, hidden.
    .evaluateAll((els) => els.filter((e) => !e.closest("[hidden]")).map((e) => e.getAttribute("data-automation-id")));
const card = (page: Page, id: string): Locator => page.locator(`article[data-automation-id="${id}"]`);
const status = (c: Locator, title: string) => c.getByRole("img", { name: title });
const requestsOf = (type: string) => rig.engineRequests().filter((r) => r.type === type);
const shortName = (name: string) => name.replace(/ \([^)]*\)$/, "");
const percent = async (c: Locator) => Number(await c.getByRole("progressbar").getAttribute("aria-valuenow"));
/** Waits until the card's bar reaches `n` %. */
const reaches = (c: Locator, n: number) => expect.poll(() => percent(c)).toBeGreaterThanOrEqual(n);

describe("automations screen", () => {
  it("lists the visit automations; units, display name, colour and order survive a reload", async () => {
    const page = await open();
    expect(await cardIds(page)).toEqual(["vizit-mock", "servis-vizit", "gece-vizit", "hbys-vizit"]);
    await page.getByRole("heading", { name: "Otomasyonlar (4)" }).waitFor();
    const servis = card(page, "servis-vizit");
    await servis.getByText("Birim seçilmedi — ayarlardan birim seçin").waitFor();
    expect(await servis.getByRole("button", { name: "Çalıştır", exact: true }).isDisabled()).toBe(true);
    await rig.screenshot(page, "list");

    await servis.getByRole("button", { expanded: false }).first().click();
    await servis.getByText("Birimleri ayarlardan seçin", { exact: false }).waitFor();
    await rig.screenshot(page, "expanded-card");

    await servis.getByRole("button", { name: "Ayarlar: Servis vizit", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Servis vizit — Ayarlar" });
    await settings.waitFor();
    await rig.screenshot(page, "settings");
    await settings.getByRole("button", { name: "Birim seçmek için tıklayın...", exact: true }).click();
    const picker = page.getByRole("dialog", { name: "Birim Seçimi" });
    await picker.getByRole("searchbox").fill("kardiyoloji");
    const boxes = picker.getByRole("checkbox");
    expect(await boxes.count()).toBe(3);
    for (let i = 0; i < 3; i++) await boxes.nth(i).check();
    await picker.getByText("3 birim seçili", { exact: true }).first().waitFor();
    await rig.screenshot(page, "unit-picker");
    await picker.getByRole("button", { name: "Tamam", exact: true }).click();
    await settings.getByRole("radio", { name: "Sınır belirle" }).check();
    await settings.getByRole("button", { name: "Artır", exact: true }).click();
    const name = settings.getByRole("textbox", { name: "Görünen ad" });
    await name.fill("Sabah servis vizitim");
    await name.press("Enter");
    await settings.getByRole("button", { name: "Yeşil", exact: true }).click();
    await settings.getByRole("button", { name: "Kapat", exact: true }).click();

    const chosen = UNITS.filter((u) => u.adi.toLocaleLowerCase("tr").includes("kardiyoloji"));
    const summary = `${shortName(chosen[0].adi)}, ${shortName(chosen[1].adi)} +1 daha`;
    const mine = page.getByRole("article", { name: "Sabah servis vizitim" });
    await mine.getByTestId("unit-summary").filter({ hasText: summary }).waitFor();
    expect(await mine.evaluate((el) => getComputedStyle(el).borderLeftColor)).toBe("rgb(34, 197, 94)");
    expect(await mine.getByRole("button", { name: "Çalıştır", exact: true }).isEnabled()).toBe(true);

    await page.getByRole("button", { name: "Sırala", exact: true }).click();
    await mine.getByRole("button", { name: "Yukarı taşı", exact: true }).click();
    await page.getByRole("button", { name: "Sıralamayı bitir", exact: true }).click();
    const order = ["servis-vizit", "vizit-mock", "gece-vizit", "hbys-vizit"];
    expect(await cardIds(page)).toEqual(order);

    await reload(page);
    expect(await cardIds(page)).toEqual(order);
    const again = page.getByRole("article", { name: "Sabah servis vizitim" });
    await again.getByTestId("unit-summary").filter({ hasText: summary }).waitFor();
    expect(await again.evaluate((el) => getComputedStyle(el).borderLeftColor)).toBe("rgb(34, 197, 94)");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("nuvak:config:servis-vizit")!))).toEqual({
      limit: 2,
      birimler: chosen.map((u) => u.id),
    });
    await again.getByRole("button", { expanded: false }).first().click();
    await again.getByText(chosen.map((u) => u.adi).join(", ")).waitFor();
  });

  it("shows an installed automation's settings in the order its author declared them", async () => {
    // A package in the doctor's automations folder whose settings are declared out of
    // alphabetical order: a page that received them sorted would show "Ayrıntılı rapor" first.
    const dir = join(rig.native.home, ".config/nuvak/automations/sirali-vizit");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "index.js"), "module.exports = {};\n");
    writeFileSync(
      join(dir, "manifest.json"),
      JSON.stringify({
        id: "sirali-vizit",
        name: "Sıralı vizit",
        version: "1.0.0",
        category: "vizit",
        session: { kind: "none" },
        configSchema: {
          birimler: { type: "birim-select", label: "Birimler", required: true },
          ayrintiliRapor: { type: "boolean", label: "Ayrıntılı rapor", default: false },
        },
      }),
    );
    await rig.restartHeadless(); // the engine reads the packages when it starts
    const page = await open();
    await card(page, "sirali-vizit").getByRole("button", { name: "Ayarlar: Sıralı vizit", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Sıralı vizit — Ayarlar" });
    await settings.waitFor();
    const lines = (await settings.innerText()).split("\n").map((t) => t.trim());
    const fields = lines.filter((t) => t === "Birimler *" || t === "Ayrıntılı rapor");
    expect(fields).toEqual(["Birimler *", "Ayrıntılı rapor"]);
    await rig.screenshot(page, "settings-declared-order");
  });

  it("runs with live progress and log, answers a number question, opens the report, outputs and observation", async () => {
    const page = await open({
      runPrompt: true,
      runPromptOptions: { type: "number", min: 1, max: 50 },
      runObservation: true,
    });
    const gece = card(page, "gece-vizit");
    await gece.getByRole("button", { name: "Çalıştır", exact: true }).click();
    const prompt = page.getByRole("dialog", { name: "Otomasyon soruyor" });
    await prompt.getByText("Devam edilsin mi?").waitFor();
    await gece.getByText("%25").waitFor();
    await gece.getByText("Adım 1/4").waitFor();
    await gece.getByText("Durum (2)").waitFor();
    expect(await gece.getByText("adım 1 ayrıntısı").count()).toBe(0);
    await rig.screenshot(page, "prompt");

    const ok = prompt.getByRole("button", { name: "Tamam", exact: true });
    expect(await ok.isDisabled()).toBe(true);
    await prompt.getByRole("spinbutton").fill("12");
    await ok.click();
    await status(gece, "Son çalıştırma başarılı").waitFor();
    const answer = requestsOf("automation.promptResponse")[0].payload!;
    expect(answer.value).toBe(12);

    await gece.getByRole("checkbox", { name: "Geliştirici logları" }).check();
    await gece.getByText("[debug]").first().waitFor();

    const run = requestsOf("automation.run")[0].payload! as { runId: string; config: unknown; accountId: string };
    expect(run).toMatchObject({
      automationId: "gece-vizit",
      accountId: "manual-session",
      config: null,
      source: "prod",
    });
    await gece.getByText("Rapor hazır.").waitFor();
    await gece.getByText("Gözlem çıktısı hazır.").scrollIntoViewIfNeeded();
    await rig.screenshot(page, "finished-card");
    await gece.getByRole("button", { name: "Raporu aç", exact: true }).click();
    const label = "report-" + run.runId.replace(/[^A-Za-z0-9_-]/g, "_");
    await rig.window(label);
    expect(rig.windowCreations).toHaveLength(1);
    expect(rig.windowCreations[0].label).toBe(label);
    expect(rig.windowCreations[0].url).toContain("/index.html?reportRun=" + encodeURIComponent(run.runId) + "&");
    // Titled as the reports list names the run: the automation, then its start.
    const name = (await gece.getAttribute("aria-label"))!;
    expect(rig.windowCreations[0].options).toEqual({
      title: expect.stringMatching(new RegExp(`^Rapor — ${name} · \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$`)),
      width: 1200,
      height: 800,
      center: true,
    });
    await gece.getByRole("button", { name: "Raporu aç", exact: true }).click();

    const root = await rig.invoke<string>("outputs_root_path");
    await gece.getByText("1 dosya üretildi.").waitFor();
    await gece.getByRole("button", { name: "Çıktıları aç", exact: true }).click();
    await expect.poll(() => rig.openedPaths().length).toBe(1);
    // Page calls run one at a time in order: the focus of the second click came before this.
    expect(rig.windowCreations).toHaveLength(1);
    const runDir = rig.openedPaths()[0];
    expect(runDir.startsWith(root + "/gece-vizit/")).toBe(true);

    await gece.getByText("Gözlem çıktısı hazır.").waitFor();
    await gece.getByText("Hasta verisine benzeyen alan var, göndermeden önce bakın.").waitFor();
    await gece.getByRole("button", { name: "Gözlem çıktısını göster", exact: true }).click();
    const observation = page.getByRole("dialog", { name: "Gözlem çıktısı" });
    await observation.getByText("Hasta verisine benzeyen 1 alan bulundu (harita.json).").waitFor();
    await observation.getByText("ve 2 ekran daha").waitFor();
    await rig.screenshot(page, "observation");
    await observation.getByRole("button", { name: "Aç: ozet.md", exact: true }).click();
    await expect.poll(() => rig.openedPaths().length).toBe(2);
    expect(rig.openedPaths()[1]).toBe(runDir + "/gozlem/gonderilecek/ozet.md");
    await observation.getByRole("button", { name: "Kapat", exact: true }).click();

    await gece.getByRole("button", { name: /Son koşular \(1\)/ }).click();
    await gece.getByRole("list", { name: "Son koşular" }).getByText("Tamamlandı").waitFor();

    // The developer-log tick stays over a reload.
    await reload(page);
    await status(card(page, "gece-vizit"), "Henüz çalıştırılmadı").waitFor();
    await card(page, "gece-vizit").getByRole("button", { name: "Çalıştır", exact: true }).click();
    await page.getByRole("dialog", { name: "Otomasyon soruyor" }).waitFor();
    expect(await card(page, "gece-vizit").getByRole("checkbox", { name: "Geliştirici logları" }).isChecked()).toBe(
      true,
    );
    await card(page, "gece-vizit").getByText("adım 1 ayrıntısı").first().waitFor();
  });

  it("cancels, offers resume from the checkpoint over a reload, resumes with the flag and resets", async () => {
    const page = await open({ runStepMs: 60_000 });
    const gece = () => card(page, "gece-vizit");
    await gece().getByRole("button", { name: "Çalıştır", exact: true }).click();
    await gece().getByText("%25").waitFor();
    await gece().getByText("Adım 1 tamam").first().waitFor();
    await rig.screenshot(page, "running-card");
    await gece().getByRole("button", { name: "Durdur", exact: true }).click();
    await gece().getByText("Emin misiniz?").waitFor();
    await gece().getByRole("button", { name: "Evet", exact: true }).click();
    await status(gece(), "Son çalıştırma iptal edildi").waitFor();
    expect(requestsOf("automation.cancel")).toHaveLength(1);
    const banner = gece().getByText(/^Yarım kalan koşu var \(son kayıt .+\)\. Kaldığı yerden/);
    await banner.waitFor();
    expect(await banner.textContent()).toMatch(new RegExp(RESUME_TAIL.replace(/\./g, "\\.") + "$"));

    await reload(page);
    await status(gece(), "Henüz çalıştırılmadı").waitFor();
    await banner.waitFor();
    await gece().getByRole("button", { name: "Kaldığı yerden devam et", exact: true }).click();
    await gece().getByText("%50").waitFor();
    expect(requestsOf("automation.run").at(-1)!.payload!.config).toEqual({ __nuvakCardResume: true });

    // Reloaded mid-run: idle, and no resume while the engine's run goes on.
    await reload(page);
    await status(gece(), "Henüz çalıştırılmadı").waitFor();
    await gece().getByRole("button", { name: "Çalıştır", exact: true }).waitFor();
    expect(await gece().getByRole("button", { name: "Kaldığı yerden devam et", exact: true }).count()).toBe(0);
    await rig.invoke("automation_cancel");
    await expect.poll(async () => (await rig.invoke<{ current: unknown }>("automation_status")).current).toBeNull();

    await reload(page);
    await gece().getByRole("button", { name: "Sıfırla", exact: true }).click();
    const reset = page.getByRole("dialog", { name: "Koşu sıfırlansın mı?" });
    await reset.waitFor();
    await rig.screenshot(page, "reset-dialog");
    const checkpoint = `.config/nuvak/checkpoints/${signedIn}/gece-vizit/checkpoint.json`;
    expect(rig.exists(checkpoint)).toBe(true);
    await reset.getByRole("button", { name: "Kaydı sil", exact: true }).click();
    await gece().getByRole("button", { name: "Çalıştır", exact: true }).waitFor();
    expect(rig.exists(checkpoint)).toBe(false);
    expect(await banner.count()).toBe(0);
  });

  it("a resume point is its doctor's: the next doctor is not offered it, and its doctor finds it again", async () => {
    const page = await open({ runStepMs: 60_000 });
    const a = signedIn;
    const b = await rig.cloud.createUser({ ...DOCTOR_B });
    await page.evaluate((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), b.id);
    const home = rig.native.home;
    // Left in the folder that every doctor of the computer once shared: nobody's.
    mkdirSync(join(home, ".config/nuvak/dev-state/gece-vizit"), { recursive: true });
    writeFileSync(join(home, ".config/nuvak/dev-state/gece-vizit/checkpoint.json"), '{"nextStep":3}');
    const gece = () => card(page, "gece-vizit");
    const banner = () => gece().getByText(/^Yarım kalan koşu var/);
    const resume = () => gece().getByRole("button", { name: "Kaldığı yerden devam et", exact: true });

    // A stops a run after its first step: A's resume point, in A's folder.
    await gece().getByRole("button", { name: "Çalıştır", exact: true }).click();
    await gece().getByText("%25").waitFor();
    await gece().getByRole("button", { name: "Durdur", exact: true }).click();
    await gece().getByRole("button", { name: "Evet", exact: true }).click();
    await status(gece(), "Son çalıştırma iptal edildi").waitFor();
    await banner().waitFor();
    const checkpointOfA = `.config/nuvak/checkpoints/${a}/gece-vizit/checkpoint.json`;
    expect(rig.readJson<{ nextStep: number }>(checkpointOfA).nextStep).toBe(1);
    // An earlier run of B's beside A's in the output folder: B's card lists it with the resume
    // state it reads in the same turn.
    const [runOfA] = await rig.invoke<{ dir: string }[]>("artifact_run_list");
    const runOfB = join(runOfA.dir, "..", "2026-03-15T09-30-00-000Z__b001");
    mkdirSync(runOfB, { recursive: true });
    writeFileSync(
      join(runOfB, "_run.json"),
      JSON.stringify({
        userId: b.id,
        automationId: "gece-vizit",
        automationName: "Gece vizit",
        category: "vizit",
        startedAt: "2026-03-15T09:30:00Z",
        finishedAt: "2026-03-15T09:31:00Z",
        status: "completed",
        progress: 100,
        fileCount: 0,
      }),
    );

    // B at the same window: the card has read B's records (B's run listed), and offers nothing.
    await chooseSwitchAccount(page);
    await signInThroughForm(page, DOCTOR_B);
    await page.getByRole("button", { name: "Hesap menüsü" }).waitFor(WAIT);
    await visits(page);
    await gece()
      .getByRole("button", { name: /Son koşular \(1\)/ })
      .waitFor();
    expect(await banner().count()).toBe(0);
    expect(await resume().count()).toBe(0);
    expect(await gece().getByRole("button", { name: "Sıfırla", exact: true }).count()).toBe(0);
    await rig.screenshot(page, "resume-next-doctor");
    expect(rig.exists(checkpointOfA)).toBe(true);

    // A again: offered A's own, which goes on after A's first step.
    await chooseSwitchAccount(page);
    await signInThroughForm(page, SEED_USER);
    await page.getByRole("button", { name: "Hesap menüsü" }).waitFor(WAIT);
    await visits(page);
    await banner().waitFor();
    await rig.screenshot(page, "resume-own-doctor");
    await resume().click();
    await gece().getByText("%50").waitFor();
    expect(requestsOf("automation.run").at(-1)!.payload!.checkpointDir).toBe(join(home, checkpointOfA, ".."));
    expect(rig.exists(".config/nuvak/dev-state/gece-vizit/checkpoint.json")).toBe(true);
  });

  it("two cards at once: the queued one takes none of the other's progress and cannot stop it", async () => {
    const page = await open({ runStepMs: 300, runSteps: 100 });
    const gece = card(page, "gece-vizit");
    const mock = card(page, "vizit-mock");
    await gece.getByRole("button", { name: "Çalıştır", exact: true }).click();
    await reaches(gece, 2);
    await mock.getByRole("button", { name: "Çalıştır", exact: true }).click();
    await status(mock, "Çalışıyor").waitFor();
    const before = await percent(gece);
    await reaches(gece, before + 2);
    expect(await percent(mock)).toBe(0);
    expect(await mock.getByText("%0", { exact: true }).count()).toBe(1);
    expect(await mock.getByText("Başlatılıyor...").count()).toBe(1);
    expect(await mock.getByText("Henüz log yok").count()).toBe(1);

    await mock.getByRole("button", { name: "Durdur", exact: true }).click();
    await mock.getByRole("button", { name: "Evet", exact: true }).click();
    await mock.getByText("Koşu sırada bekliyor; başladığında durdurabilirsiniz.").waitFor();
    const waited = await percent(gece);
    await reaches(gece, waited + 1);
    expect(requestsOf("automation.cancel")).toEqual([]);

    // Away and back mid-run: the module stays mounted, progress and log go on.
    const kept = await percent(gece);
    await page
      .getByRole("navigation", { name: "Ana menü" })
      .getByRole("button", { name: "Anasayfa", exact: true })
      .click();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await visits(page);
    expect(await percent(gece)).toBeGreaterThanOrEqual(kept);
    await reaches(gece, kept + 1);
    await gece.getByText(/^Durum \(\d+\)$/).waitFor();

    await gece.getByRole("button", { name: "Durdur", exact: true }).click();
    await gece.getByRole("button", { name: "Evet", exact: true }).click();
    await status(gece, "Son çalıştırma iptal edildi").waitFor();
    // Now the queued run reaches the engine, and its card follows it. Its steps pass every
    // 300 ms: the card is waited on for a step shown, not for one step's text, which a busy page
    // may draw over before a look finds it (or never draw, two steps arriving together).
    await reaches(mock, 1);
    await mock.getByText(/^Adım \d+\/100$/).waitFor();
    await mock.getByRole("button", { name: "Durdur", exact: true }).click();
    await mock.getByRole("button", { name: "Evet", exact: true }).click();
    await status(mock, "Son çalıştırma iptal edildi").waitFor();
    expect(requestsOf("automation.cancel")).toHaveLength(2);
  });

  it("an engine that ends on its own is shown gone and comes back; a run started after works", async () => {
    const page = await open();
    const mock = card(page, "vizit-mock");
    await mock.getByRole("button", { name: "Çalıştır", exact: true }).waitFor();
    // Every view of the list from here on: the engine's end must show before it comes back.
    await page.evaluate(() => {
      const w = window as unknown as { __engineViews: string[] };
      w.__engineViews = [];
      const note = () => {
        const waiting = document.body.textContent?.includes("Engine başlanıyor...") ? "gone" : "there";
        if (w.__engineViews.at(-1) !== waiting) w.__engineViews.push(waiting);
      };
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
      note();
    });
    const views = () => page.evaluate(() => (window as unknown as { __engineViews: string[] }).__engineViews);

    // The engine ends by itself (status 3) while it answers a question.
    await rig.configureEngine({ crashAfter: { type: "ping", ms: 0 } });
    await expect(rig.invoke("ping_sidecar")).rejects.toBe("Response channel closed");
    await expect.poll(views).toContain("gone");
    // Started again: ready, answering, and the list back.
    await expect.poll(() => rig.invoke("sidecar_status"), { timeout: 60_000 }).toBe(true);
    await expect(rig.invoke("ping_sidecar")).resolves.toBe("pong");
    const run = mock.getByRole("button", { name: "Çalıştır", exact: true });
    await expect.poll(() => run.isEnabled(), { timeout: 30_000 }).toBe(true);
    expect(await views()).toEqual(["there", "gone", "there"]);
    await rig.screenshot(page, "automations-engine-back");
    await run.click();
    await status(mock, "Son çalıştırma başarılı").waitFor();
    expect(await mock.getByText("Başlatılıyor...").count()).toBe(0);
  });

  it("refuses an automation that needs the HBYS session until the doctor is signed in, then runs it", async () => {
    const hbys = await startFakeHbys();
    try {
      const hbysUrl = hbys.url.replace(/\/$/, "");
      await rig.invoke("config_set", { key: "hbys", value: { url: hbysUrl } });
      const page = await open();
      const target = card(page, "hbys-vizit");
      await target.getByRole("button", { name: "Çalıştır", exact: true }).click();
      await target.getByText(NO_HBYS).waitFor();
      expect(requestsOf("automation.run")).toEqual([]);

      // The manual login: the engine's browser is the fake hospital's page, confirmed in the panel.
      const loginUrl = page.evaluate(
        () =>
          new Promise<string>((resolve) => {
            void window.__NUVAK__!.listen("sidecar:session_status", (e) => {
              const p = e.payload as { state?: string; loginUrl?: string };
              if (p.state === "awaiting_user_login" && p.loginUrl) resolve(p.loginUrl);
            });
          }),
      );
      const header = page.locator("header").getByRole("button", { name: "Yetkilendir", exact: true });
      await header.click();
      const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
      const openPanel = dialog.getByRole("button", { name: "Tarayıcıyı Aç", exact: true });
      await expect.poll(() => openPanel.isEnabled(), { timeout: 20_000 }).toBe(true);
      const panelTab = rig.window("auth-panel-manual-session");
      await openPanel.click();
      const panel = await panelTab;
      const hospital = await rig.context.newPage();
      await hospital.goto(await loginUrl);
      await hospital.getByLabel("Kullanıcı adı").fill("dr1");
      await hospital.getByLabel("Şifre").fill("pw");
      await Promise.all([hospital.waitForURL(hbysUrl + "/"), hospital.getByRole("button", { name: "Giriş" }).click()]);
      await hospital.close();
      const closed = panel.waitForEvent("close");
      await panel.getByRole("button", { name: "Yetkilendir", exact: true }).click();
      await closed;
      await page.locator("header").getByRole("button", { name: "HBYS", exact: true }).waitFor();

      await target.getByRole("button", { name: "Sıfırla", exact: true }).click();
      await target.getByRole("button", { name: "Çalıştır", exact: true }).click();
      await status(target, "Son çalıştırma başarılı").waitFor();
      expect(requestsOf("automation.run").map((r) => r.payload)).toEqual([
        expect.objectContaining({ automationId: "hbys-vizit", accountId: "manual-session", config: null }),
      ]);
    } finally {
      await hbys.close();
    }
  });
});
