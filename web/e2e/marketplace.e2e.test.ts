// The custom workflows module on the real native side: packages published for the user on the
// stand-in cloud, signed with the test publisher key, installed by the native install command and
// listed by the stand-in engine; and a request with a recording of the hospital system's screens.
import { createRequire } from "node:module";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { artifact, b64, type PackageArtifact } from "../../testing/fixtures/publisher.mjs";
import { setUpRig } from "./rig";

const rig = setUpRig();

// The fake hospital system, whose address the user gives for the recording.
const { startFakeHbys } = createRequire(import.meta.url)("../../engine/hbys/server.cjs") as {
  startFakeHbys(): Promise<{ url: string; close(): Promise<void> }>;
};
let hbys: { url: string; close(): Promise<void> } | null = null;
afterEach(async () => {
  await hbys?.close();
  hbys = null;
});

const SIGNATURE_TEXT = "Paket imzası doğrulanamadı (kurcalanmış veya güvenilmeyen yayıncı).";
const DONE = "Kuruldu — Otomasyonlar sekmesinden çalıştırabilirsiniz.";
const ARRIVING = "Kuruldu — HBYS oturumunuz kapanınca ve konsültasyon takibi durunca Kurulu İş Akışları'na eklenecek.";

function signed(id: string, name: string, version: string): PackageArtifact {
  return artifact({
    "manifest.json": b64(JSON.stringify({ id, name, version, description: `${name} açıklaması`, category: "ozel" })),
    "index.js": b64("module.exports = { run: async (ctx) => ctx.log('merhaba') };\n"),
  });
}

async function publish(userId: string, item: Record<string, unknown>, pkg: PackageArtifact): Promise<void> {
  await rig.cloud.control("POST", "/__control/marketplace", { userId, item, artifact: pkg });
}

/** A stand-in engine knob, once the engine answers. */
async function engineKnob(payload: object): Promise<void> {
  await expect
    .poll(() =>
      rig.invoke("sidecar_request", { msgType: "standin.configure", payload }).then(
        () => true,
        () => false,
      ),
    )
    .toBe(true);
}

async function signedIn(): Promise<string> {
  const { user } = await rig.signIn();
  return user.id;
}

/** The main window of the signed-in user, the privacy notice already acknowledged. */
async function openApp(uid: string): Promise<Page> {
  const page = await rig.open("/", {
    before: async (p) => {
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), uid);
    },
  });
  await page.getByRole("navigation", { name: "Ana menü" }).waitFor();
  return page;
}

const badge = (page: Page) => page.getByRole("navigation", { name: "Ana menü" }).locator("[data-badge]");
const inbox = (page: Page) => page.getByRole("region", { name: "Gelen Kutusu" });
const item = (page: Page, key: string) => page.locator(`[data-item="${key}"]`);
const installed = (page: Page) => page.getByRole("region", { name: "Kurulu İş Akışları" });

async function openModule(page: Page): Promise<void> {
  await page
    .getByRole("navigation", { name: "Ana menü" })
    .getByRole("button", { name: /Özel İş Akışları/ })
    .click();
  await inbox(page).waitFor();
}

it("lists the published packages, counts them on the badge until shown, and installs one", async () => {
  const uid = await signedIn();
  await engineKnob({ packageChanged: { restartNeeded: false } });
  const rapor1 = signed("ozel-rapor", "Özel Rapor", "1.0.0");
  await publish(uid, { id: "ozel-rapor", version: "1.0.0", name: "Özel Rapor", description: "Günlük özet" }, rapor1);
  await publish(uid, { id: "lab-ozet", version: "2.1.0", name: "Lab Özeti" }, signed("lab-ozet", "Lab Özeti", "2.1.0"));
  await publish(
    uid,
    { id: "yeni-akis", version: "1.0.0", name: "Yeni Akış", minNuvakVersion: "99.0" },
    signed("yeni-akis", "Yeni Akış", "1.0.0"),
  );

  const page = await openApp(uid);
  await expect.poll(() => badge(page).textContent()).toBe("3");
  await rig.screenshot(page, "badge");

  await openModule(page);
  await item(page, "ozel-rapor@1.0.0").waitFor();
  await expect.poll(() => badge(page).count()).toBe(0);
  const rapor = await item(page, "ozel-rapor@1.0.0").textContent();
  expect(rapor).toContain("Günlük özet");
  expect(rapor).toContain(`${Buffer.byteLength(JSON.stringify(rapor1))} B · İmza: pub-prod-1`);
  const old = item(page, "yeni-akis@1.0.0");
  expect(await old.textContent()).toContain("Gerekli sürüm: 99.0");
  const oldButton = old.getByRole("button", { name: "Güncelleme gerekli" });
  expect(await oldButton.isDisabled()).toBe(true);
  expect(await oldButton.getAttribute("title")).toBe("Bu iş akışı Nuvak 99.0 veya üstünü ister");
  expect(await old.textContent()).toMatch(
    /Bu iş akışı Nuvak 99\.0 veya üstünü ister \(sizde v[\d.]+\)\. Kurmadan önce Nuvak'i güncelleyin\./,
  );
  await rig.screenshot(page, "inbox-items-and-too-old");

  // Seen stays seen after a reload.
  const listed = (await rig.cloud.requestsOf("marketplace.list")).length;
  await page.reload();
  await expect.poll(async () => (await rig.cloud.requestsOf("marketplace.list")).length).toBeGreaterThan(listed);
  await page.getByRole("navigation", { name: "Ana menü" }).waitFor();
  expect(await badge(page).count()).toBe(0);

  await openModule(page);
  await item(page, "ozel-rapor@1.0.0").getByRole("button", { name: "Yükle" }).click();
  await inbox(page).getByText(DONE).waitFor();
  const downloads = await rig.cloud.requestsOf("marketplace.download");
  expect(downloads.map((r) => (r as unknown as { path: string }).path)).toEqual([
    "/marketplace/packages/ozel-rapor/1.0.0/download",
  ]);
  expect(rig.exists(".config/nuvak/automations/ozel-rapor/manifest.json")).toBe(true);
  await expect.poll(() => item(page, "ozel-rapor@1.0.0").count()).toBe(0);
  await installed(page).getByText("Özel Rapor", { exact: true }).waitFor();
  await rig.screenshot(page, "installed");
});

it("installs with an engine restart, refuses a tampered update and offers a removed package again", async () => {
  const uid = await signedIn();
  await publish(uid, { id: "lab-ozet", version: "2.1.0", name: "Lab Özeti" }, signed("lab-ozet", "Lab Özeti", "2.1.0"));
  const page = await openApp(uid);
  await openModule(page);
  // Every start of the engine is handed the key: the count of handovers counts the starts. The
  // list and the handover after a restart come in either order, so both are awaited.
  const keyHandovers = () => rig.engineRequests().filter((r) => r.type === "crypto.set_master_key").length;
  await expect.poll(keyHandovers, { timeout: 20_000 }).toBeGreaterThan(0);
  const starts = keyHandovers();
  await item(page, "lab-ozet@2.1.0").getByRole("button", { name: "Yükle" }).click();
  // The stand-in asks for a restart; the rebuilt list shows the package.
  await installed(page).getByText("Lab Özeti", { exact: true }).waitFor();
  await expect.poll(keyHandovers, { timeout: 20_000 }).toBeGreaterThan(starts);
  expect(await item(page, "lab-ozet@2.1.0").count()).toBe(0);
  await expect
    .poll(() =>
      inbox(page)
        .getByText(/Gelen kutunuzdaki tüm iş akışları kurulu/)
        .count(),
    )
    .toBe(1);
  await rig.screenshot(page, "all-installed");

  // A newer version whose content no longer matches its signature.
  const tampered = signed("lab-ozet", "Lab Özeti", "2.2.0");
  tampered.files["index.js"] = b64("module.exports = { run: async () => require('child_process') };\n");
  await publish(uid, { id: "lab-ozet", version: "2.2.0", name: "Lab Özeti" }, tampered);
  await inbox(page).getByRole("button", { name: "Yenile" }).click();
  const update = item(page, "lab-ozet@2.2.0").getByRole("button", { name: "Güncelle (v2.2.0)" });
  await update.waitFor();
  await expect.poll(() => badge(page).textContent()).toBe("1");
  await update.click();
  await item(page, "lab-ozet@2.2.0").getByRole("alert").getByText(SIGNATURE_TEXT).waitFor();
  expect(await installed(page).textContent()).toContain("v2.1.0");
  expect(rig.readJson(".config/nuvak/automations/lab-ozet/manifest.json").version).toBe("2.1.0");
  await rig.screenshot(page, "tampered-update-refused");

  // Removal from the card's settings.
  await installed(page).getByRole("button", { name: "Ayarlar: Lab Özeti" }).click();
  await page.getByRole("button", { name: "Kaldır", exact: true }).click();
  await page.getByRole("button", { name: "Evet, kaldır" }).click();
  await expect.poll(() => rig.exists(".config/nuvak/automations/lab-ozet")).toBe(false);
  await expect.poll(() => installed(page).getByText("Lab Özeti", { exact: true }).count()).toBe(0);
  await page.getByRole("navigation", { name: "Ana menü" }).getByRole("button", { name: "Anasayfa" }).click();
  await openModule(page);
  await item(page, "lab-ozet@2.1.0").getByRole("button", { name: "Yükle" }).waitFor();
  expect(await item(page, "lab-ozet@2.2.0").getByRole("button").textContent()).toBe("Yükle");
});

it("a package installed while the HBYS session is open arrives when the session closes, and is not offered meanwhile", async () => {
  const uid = await signedIn();
  hbys = await startFakeHbys();
  await rig.invoke("config_set", { key: "hbys", value: { url: hbys.url } });
  await publish(uid, { id: "lab-ozet", version: "2.1.0", name: "Lab Özeti" }, signed("lab-ozet", "Lab Özeti", "2.1.0"));
  const page = await openApp(uid);
  await openModule(page);
  // The doctor is on duty: a session open in the engine.
  await expect
    .poll(() =>
      rig.invoke("auth_attach", { accountId: "manual-session", silentLogin: { username: "dr1", password: "pw" } }),
    )
    .toMatchObject({ success: true });
  const restarts = () => rig.native.stderr.split("engine yeniden başlatıldı").length - 1;

  await item(page, "lab-ozet@2.1.0").getByRole("button", { name: "Yükle" }).click();
  await item(page, "lab-ozet@2.1.0").getByText(ARRIVING).waitFor();
  expect(rig.exists(".config/nuvak/automations/lab-ozet/manifest.json")).toBe(true);
  expect(await item(page, "lab-ozet@2.1.0").getByRole("button").count()).toBe(0);
  expect(await inbox(page).getByText(DONE).count()).toBe(0);
  expect(await installed(page).getByText("Lab Özeti", { exact: true }).count()).toBe(0);
  await rig.screenshot(page, "installed-on-duty");

  // A reload does not offer it again.
  await page.reload();
  await page.getByRole("navigation", { name: "Ana menü" }).waitFor();
  await openModule(page);
  await item(page, "lab-ozet@2.1.0").getByText(ARRIVING).waitFor();
  expect(await item(page, "lab-ozet@2.1.0").getByRole("button").count()).toBe(0);
  expect(restarts()).toBe(0);

  // Off duty: the session closed from the header's dialog. The engine restarts and serves it.
  await page.locator("header").getByRole("button", { name: "HBYS" }).click();
  const dialog = page.getByRole("dialog", { name: "HBYS Yetkilendirme" });
  await dialog.getByRole("button", { name: "Bağlantıyı Kes" }).click();
  await dialog.getByRole("button", { name: "Kapat" }).click();
  await installed(page).getByText("Lab Özeti", { exact: true }).waitFor({ timeout: 30_000 });
  expect(restarts()).toBe(1);
  await expect.poll(() => item(page, "lab-ozet@2.1.0").count()).toBe(0);
  expect(await rig.invoke("automation_pending_changes", {})).toEqual([]);
  await rig.screenshot(page, "arrived-off-duty");
});

const COMPANION = "auth-panel-guided-capture";

const engineSent = (type: string) =>
  rig
    .engineRequests()
    .filter((r) => r.type === type)
    .map((r) => r.payload);

async function openRequestDialog(page: Page): Promise<void> {
  await inbox(page).getByRole("button", { name: "Talep oluştur" }).click();
  await page.getByRole("dialog").getByRole("heading", { name: "Özel iş akışı talebi" }).waitFor();
}

async function startRecording(page: Page): Promise<Page> {
  hbys ??= await startFakeHbys();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("textbox", { name: "HBYS adresi" }).fill(hbys.url);
  await dialog.getByRole("button", { name: "Gezinmeyi başlat" }).click();
  return rig.window(COMPANION);
}

it("sends a request with a recording that was reviewed, cleaned and confirmed in the preview", async () => {
  const uid = await signedIn();
  await engineKnob({ capturePii: true });
  const page = await openApp(uid);
  await openModule(page);
  await inbox(page).getByText("Henüz size gönderilen bir iş akışı yok").waitFor();
  await rig.screenshot(page, "inbox-empty");
  await openRequestDialog(page);
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("textbox", { name: "Başlık" }).fill("Konsültasyon listesi dökümü");
  await dialog.getByRole("textbox", { name: "Ne yapılmasını istiyorsunuz?" }).fill("Her sabah birimin listesi");
  await rig.screenshot(page, "request-no-recording");

  const companion = await startRecording(page);
  const created = rig.windowCreations.find((w) => w.label === COMPANION)!;
  const target = new URL(hbys!.url);
  expect(created.url).toContain(
    "index.html?authPanel=guided-capture&target=" + encodeURIComponent(hbys!.url) + "&flow=capture",
  );
  expect(created.options).toMatchObject({ title: "Guided gezinme — Nuvak", width: 380, height: 460 });
  const finish = companion.getByRole("button", { name: "Gezinmeyi tamamla" });
  await finish.waitFor();
  await rig.screenshot(companion, "companion-recording");
  await finish.click();

  const summary = dialog.getByTestId("recording-summary");
  await summary.waitFor();
  expect(await summary.textContent()).toBe(
    `Kayıt ekli: ${target.host} · 5 servis, 3 sayfa. İçerik anonimdir (yalnız yol/yapı).`,
  );
  expect(await dialog.getByRole("button", { name: "Talebi gönder" }).isDisabled()).toBe(true);
  await rig.screenshot(page, "request-recording-attached");
  const [{ captureId }] = engineSent("capture.read") as { captureId: string }[];
  expect(engineSent("capture.stop").at(-1)).toEqual({ accountId: "guided-capture", discard: true });

  await dialog.getByRole("button", { name: "Önizlemeyi aç (gönderim için zorunlu)" }).click();
  const label = "capture-preview-" + captureId.replace(/[^A-Za-z0-9_-]/g, "_");
  const preview = await rig.window(label);
  const opened = rig.windowCreations.find((w) => w.label === label)!;
  expect(opened.url).toContain("index.html?capturePreview=" + encodeURIComponent(captureId));
  expect(opened.options).toMatchObject({
    title: "Gönderilecek kayıt — önizleme",
    width: 760,
    height: 660,
    resizable: true,
  });
  await dialog.getByRole("button", { name: "Önizleme açık…" }).waitFor();

  const scan = preview.getByTestId("scan-line");
  await scan.getByText("2 şüpheli desen", { exact: false }).waitFor();
  const area = preview.getByRole("textbox", { name: "Gönderilecek kayıt — önizleme" });
  const selected = () => area.evaluate((el: HTMLTextAreaElement) => el.value.slice(el.selectionStart, el.selectionEnd));
  await preview.getByRole("button", { name: "Sonraki şüpheli desen" }).click();
  const first = await selected();
  const firstLabel = await scan.textContent();
  await preview.getByRole("button", { name: "Sonraki şüpheli desen" }).click();
  const second = await selected();
  const secondLabel = await scan.textContent();
  expect(new Set([first, second])).toEqual(new Set(["10000000146", "ali.veli@example.com"]));
  expect([firstLabel, secondLabel].join(" ")).toMatch(
    /— 9\+ haneli sayı.*— e-posta deseni|— e-posta deseni.*— 9\+ haneli sayı/,
  );
  await rig.screenshot(preview, "preview-findings");

  await preview.getByRole("button", { name: "İnceledim, onaylıyorum" }).click();
  const refusal = preview.getByTestId("action-error");
  await refusal.waitFor();
  expect(await refusal.textContent()).toBe(
    "Kayıtta kişisel veri olabilecek desen(ler) bulundu: navigations[2].path: 11 haneli numara (TC kimlik no olabilir), " +
      "requests[4].path: e-posta adresi. İlgili satırları silip tekrar deneyin — bu hâliyle gönderilemez.",
  );
  await rig.screenshot(preview, "preview-refusal");

  for (const text of ["ALİ.VELİ@example.com", "10000000146"]) {
    await preview.getByPlaceholder("Ara…").fill(text);
    await preview.getByRole("button", { name: "Tümü (1)" }).click();
  }
  await scan.getByText("Şüpheli kişisel-veri deseni bulunamadı", { exact: false }).waitFor();
  await preview.getByRole("button", { name: "İnceledim, onaylıyorum" }).click();
  await expect.poll(() => preview.isClosed()).toBe(true);
  await dialog.getByText("✓ Önizleme incelendi ve onaylandı.").waitFor();
  await dialog.getByRole("button", { name: "Önizlemeyi tekrar aç" }).waitFor();
  await rig.screenshot(page, "request-confirmed");

  await dialog.getByRole("button", { name: "Talebi gönder" }).click();
  await dialog.getByText("Talebiniz iletildi.").waitFor();
  const state = await rig.cloud.control("GET", "/__control/state");
  const [sent] = state.userRequests;
  expect(sent).toMatchObject({ kind: "workflow", title: "Konsültasyon listesi dökümü", usagePattern: "one-time" });
  const travelled = JSON.stringify(sent.capture);
  expect(travelled).not.toContain("ali.veli@example.com");
  expect(travelled).not.toContain("10000000146");
  expect(sent.capture.host).toBe(target.host);
  // The dialog lets the recording go without waiting for the engine's answer.
  await expect.poll(() => engineSent("capture.discard")).toEqual([{ captureId }]);
  const listed = dialog.locator(`[data-request="${sent.id}"]`);
  await listed.waitFor();
  expect(await listed.textContent()).toContain("Yeni");
  expect(await dialog.getByRole("button", { name: "Kapat" }).count()).toBe(1);
  await rig.screenshot(page, "request-sent");
});

it("ends a capture whose window the user closed without an error, and discards a recording left unsent", async () => {
  const uid = await signedIn();
  const page = await openApp(uid);
  await openModule(page);
  await openRequestDialog(page);
  const dialog = page.getByRole("dialog");

  await startRecording(page);
  await expect.poll(() => engineSent("capture.start").length).toBe(1);
  await page.evaluate(
    (label) =>
      (window as unknown as { __NUVAK__: { window: { close(l: string): Promise<void> } } }).__NUVAK__.window.close(
        label,
      ),
    COMPANION,
  );
  await dialog.getByRole("button", { name: "Gezinmeyi başlat" }).waitFor();
  expect(await dialog.getByRole("alert").count()).toBe(0);
  await expect.poll(() => engineSent("capture.stop")).toContainEqual({ accountId: "guided-capture", discard: true });
  expect(engineSent("capture.read")).toEqual([]);

  const companion = await startRecording(page);
  await companion.getByRole("button", { name: "Gezinmeyi tamamla" }).click();
  await dialog.getByTestId("recording-summary").waitFor();
  const [{ captureId }] = engineSent("capture.read") as { captureId: string }[];
  await dialog.getByRole("button", { name: "Vazgeç" }).click();
  await expect.poll(() => engineSent("capture.discard")).toEqual([{ captureId }]);
});
