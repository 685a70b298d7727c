// Updates on the real native side: the stand-in offers 0.9.0 with a package signed by a key the
// native updater does not trust; the tab checks, asks, shows the download's progress (with and
// without a known length) and then the native refusal, keeping the offer and installing nothing.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { goTo, openHome } from "./appSteps";
import { setUpRig } from "./rig";

const rig = setUpRig();
const NOTES = "- Vizit raporunda yeni özet\n- Konsültasyon düzeltmeleri";

/** A 3 MiB package signed with the run's untrusted key: file and signature, base64. */
function foreignPackage(): { fileBase64: string; signature: string } {
  const dir = mkdtempSync(join(tmpdir(), "nuvak-e2e-update-"));
  try {
    const file = join(dir, "nuvak-update.tar.gz");
    writeFileSync(file, randomBytes(3 * 1024 * 1024));
    execFileSync("minisign", ["-S", "-s", inject("rig").untrustedKeyFile, "-m", file, "-t", "nuvak update"], {
      stdio: "ignore",
    });
    return {
      fileBase64: readFileSync(file).toString("base64"),
      signature: readFileSync(file + ".minisig").toString("base64"),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function updateTab(): Promise<Page> {
  const { user } = await rig.signIn();
  const page = await openHome(rig, user.id);
  await goTo(page, "Ayarlar");
  await page.getByRole("tab", { name: /Güncelleme/ }).click();
  await page.getByRole("heading", { name: "Güncelleme" }).waitFor();
  return page;
}

async function installOnce(page: Page, progress: RegExp, label: string, shot: string): Promise<string> {
  await page.getByRole("button", { name: "Şimdi Güncelle" }).click();
  const confirm = page.getByRole("dialog", { name: "Nuvak v0.9.0'a güncellensin mi?" });
  await confirm.getByText("Güncelleme indirilecek ve Nuvak yeniden başlatılacaktır.", { exact: false }).waitFor();
  await rig.screenshot(page, shot + "-confirm");
  await confirm.getByRole("button", { name: "Şimdi güncelle" }).click();
  const bar = page.getByRole("status");
  await bar.getByText(label).waitFor();
  await bar.getByText(progress).waitFor();
  expect(JSON.parse((await page.evaluate(() => localStorage.getItem("nuvak:pending-changelog")))!)).toEqual({
    version: "0.9.0",
    body: NOTES,
  });
  await rig.screenshot(page, shot + "-progress");
  // The rest of the file, held by the cloud until the progress was seen.
  await expect.poll(async () => (await rig.cloud.control("GET", "/__control/release/held")).held).toBe(1);
  await rig.cloud.control("POST", "/__control/release/go");
  const error = page.getByText(/^Hata: /);
  await error.waitFor({ timeout: 30_000 });
  return (await error.textContent())!;
}

describe("updates", () => {
  it("checks, confirms, shows progress and the native refusal of a foreign signature", async () => {
    const pkg = foreignPackage();
    await rig.cloud.control("POST", "/__control/release", {
      version: "0.9.0",
      notes: NOTES,
      ...pkg,
      chunkBytes: 64 * 1024,
      chunkDelayMs: 40,
      holdAfterBytes: 1024 * 1024,
    });
    const page = await updateTab();
    await page.getByText("Mevcut sürüm").getByText("v0.8.3").waitFor();
    await page.getByRole("button", { name: "Şimdi kontrol et" }).click();
    await page.locator("main").getByText("Yeni sürüm mevcut: v0.9.0").waitFor();
    await page.getByText("Vizit raporunda yeni özet", { exact: false }).waitFor();
    await page.getByRole("img", { name: "Yeni sürüm var" }).waitFor();
    expect(await page.getByText(/^Son kontrol: \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/).count()).toBe(1);
    await rig.screenshot(page, "offer");

    const refusal = await installOnce(page, /^\d+,\d \/ 3,0 MB · %\d+$/, "Güncelleme indiriliyor...", "known-length");
    expect(refusal).toBe("Hata: güncelleme paketinin imzası doğrulanamadı");
    await rig.screenshot(page, "refused");
    // The offer stays, the progress is gone, the notes key is removed and nothing was installed.
    await page.getByRole("button", { name: "Şimdi Güncelle" }).waitFor();
    expect(await page.getByRole("status").count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("nuvak:pending-changelog"))).toBeNull();
    expect(rig.list("install")).toEqual([]);
    expect((await rig.cloud.requestsOf("releases.file")).length).toBe(1);

    // Sent without a length: the preparing bar with the size so far.
    await rig.cloud.control("POST", "/__control/release", {
      version: "0.9.0",
      notes: NOTES,
      ...pkg,
      chunked: true,
      chunkBytes: 64 * 1024,
      chunkDelayMs: 40,
      holdAfterBytes: 1024 * 1024,
    });
    const again = await installOnce(page, /^\d+,\d MB$/, "Güncelleme hazırlanıyor...", "unknown-length");
    expect(again).toBe(refusal);
    expect(rig.list("install")).toEqual([]);

    await rig.cloud.control("DELETE", "/__control/release");
    await page.getByRole("button", { name: "Şimdi kontrol et" }).click();
    await page.getByText("En güncel sürümü kullanıyorsunuz.").waitFor();
    expect(await page.getByText("Yeni sürüm mevcut: v0.9.0").count()).toBe(0);
    // No offer: no banner either.
    expect(await page.getByRole("region", { name: "Güncelleme duyurusu" }).count()).toBe(0);
    await rig.screenshot(page, "up-to-date");
  });

  it("offers a version found at start in the banner under the top bar until Sonra", async () => {
    await rig.cloud.control("POST", "/__control/release", { version: "0.9.0", notes: NOTES, ...foreignPackage() });
    const { user } = await rig.signIn();
    const page = await openHome(rig, user.id);
    const banner = page.getByRole("region", { name: "Güncelleme duyurusu" });
    await banner.getByText("Yeni sürüm mevcut: v0.9.0", { exact: true }).waitFor();
    await rig.screenshot(page, "banner");

    await banner.getByRole("button", { name: "Detay" }).click();
    await page.getByRole("heading", { name: "Güncelleme" }).waitFor();
    expect(await page.getByRole("tab", { name: /Güncelleme/ }).getAttribute("aria-selected")).toBe("true");

    await banner.getByRole("button", { name: "Sonra" }).click();
    await banner.waitFor({ state: "detached" });
    // Another check of the same version keeps it put off.
    const checks = async () => (await rig.cloud.requestsOf("releases.latest")).length;
    const before = await checks();
    await page.getByRole("button", { name: "Şimdi kontrol et" }).click();
    await expect.poll(checks).toBe(before + 1);
    await page.getByRole("button", { name: "Şimdi kontrol et" }).waitFor();
    expect(await banner.count()).toBe(0);
    await rig.screenshot(page, "banner-dismissed");
  });

  it("after a restart into the stored version shows its notes once", async () => {
    const page = await updateTab();
    await page.getByText("En güncel sürümü kullanıyorsunuz.").waitFor();
    await page.evaluate(() =>
      localStorage.setItem("nuvak:pending-changelog", JSON.stringify({ version: "0.8.3", body: "- a\n- b" })),
    );
    await page.reload();
    const notes = page.getByRole("dialog", { name: "v0.8.3 yüklendi" });
    await notes.getByText("Güncel", { exact: true }).waitFor();
    await rig.screenshot(page, "changelog");
    await notes.getByRole("button", { name: "Tamam" }).click();
    expect(await page.evaluate(() => localStorage.getItem("nuvak:pending-changelog"))).toBeNull();
    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    expect(await page.getByRole("dialog", { name: "v0.8.3 yüklendi" }).count()).toBe(0);

    // Another version stored: removed without a dialog.
    await page.evaluate(() =>
      localStorage.setItem("nuvak:pending-changelog", JSON.stringify({ version: "0.9.9", body: null })),
    );
    await page.reload();
    await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
    await expect.poll(() => page.evaluate(() => localStorage.getItem("nuvak:pending-changelog"))).toBeNull();
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});
