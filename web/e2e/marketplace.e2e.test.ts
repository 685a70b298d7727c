// The custom workflows module on the real native side: packages published for the user on the
// stand-in cloud, signed with the test publisher key, installed by the native install command and
// listed by the stand-in engine; and a request with a recording of the hospital system's screens.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { artifact, b64, type PackageArtifact } from "../../testing/fixtures/publisher.mjs";
import { setUpRig } from "./rig";

const rig = setUpRig();

const SIGNATURE_TEXT = "Paket imzası doğrulanamadı (kurcalanmış veya güvenilmeyen yayıncı).";
const DONE = "Kuruldu — Otomasyonlar sekmesinden çalıştırabilirsiniz.";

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
  const starts = rig.engineRequests().filter((r) => r.type === "crypto.set_master_key").length;
  await item(page, "lab-ozet@2.1.0").getByRole("button", { name: "Yükle" }).click();
  // The stand-in asks for a restart; the rebuilt list shows the package.
  await installed(page).getByText("Lab Özeti", { exact: true }).waitFor();
  expect(rig.engineRequests().filter((r) => r.type === "crypto.set_master_key").length).toBeGreaterThan(starts);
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
