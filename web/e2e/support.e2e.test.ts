// Problem reports and feedback on the real native side: secrets planted in the page's console go
// through the log bridge into the native log, and none of them leaves with the report; feedback
// from the about tab and the help page, and a cloud that never answers.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SEED_USER, setUpRig, type Tokens } from "./rig";

const rig = setUpRig();

const SECRETS = {
  tc: "10987654321",
  email: "hasta.yakini@example.com",
  mobile: "+90 532 765 43 21",
  token: "token=gizli-oturum-degeri-77",
  bearer: "Bearer eyJhbGciOiJIUzI1NiJ9.gizli.imza",
};
const MARK = "log-isareti-ekran-testi";

async function shell(clock = false): Promise<{ page: Page; tokens: Tokens }> {
  const { user, tokens } = await rig.signIn();
  const page = await rig.open("/", {
    before: async (p) => {
      if (clock) await p.clock.install();
      await p.addInitScript((id) => localStorage.setItem("nuvak:kvkk-notice-ack:" + id, "2"), user.id);
    },
  });
  await page.getByRole("heading", { name: "Anasayfa" }).waitFor();
  return { page, tokens };
}

async function aboutTab(page: Page): Promise<void> {
  await page
    .getByRole("navigation", { name: "Ana menü" })
    .getByRole("button", { name: "Ayarlar", exact: true })
    .click();
  await page.getByRole("tab", { name: "Hakkında" }).click();
  await page.getByRole("heading", { name: "Hakkında" }).waitFor();
}

const logText = () =>
  rig
    .list("state/nuvak/logs")
    .map((f) => rig.readText("state/nuvak/logs/" + f))
    .join("\n");
const diagnostics = async () => (await rig.cloud.control("GET", "/__control/state")).diagnostics as any[];

async function send(page: Page, description: string, withLogs: boolean): Promise<void> {
  await page.getByRole("button", { name: "⚠ Sorun bildir" }).click();
  const dialog = page.getByRole("dialog", { name: "Sorun bildir" });
  await dialog.getByRole("textbox", { name: "Sorunun kısa özeti" }).fill(description);
  if (!withLogs) await dialog.getByRole("checkbox", { name: /Log dosyalarını da gönder/ }).uncheck();
  else await dialog.getByText(/^Gönderilecekler \(linux, v0\.8\.3\)$/).waitFor();
  await dialog.getByRole("button", { name: "Gönder" }).click();
}

describe("problem report", () => {
  it("sends the redacted log tail and client state with the session's bearer, and no secret", async () => {
    const { page, tokens } = await shell();
    // Planted through the console: the log bridge carries warnings into the native log.
    await page.evaluate(
      ({ s, mark }) => {
        console.warn(`${mark} tc ${s.tc} e-posta ${s.email} tel ${s.mobile} ${s.token} Authorization: ${s.bearer}`);
      },
      { s: SECRETS, mark: MARK },
    );
    await expect.poll(logText, { timeout: 20_000 }).toContain(MARK);
    for (const v of Object.values(SECRETS)) expect(logText()).not.toContain(v);

    await aboutTab(page);
    await send(page, "tc 12345678901 ile hasta listesi açılmıyor", true);
    const dialog = page.getByRole("dialog", { name: "Sorun bildir" });
    await dialog.getByText("Rapor numarası:").waitFor();
    await dialog.getByText("diag_1", { exact: true }).waitFor();
    await rig.screenshot(page, "report-sent");

    const [got] = await diagnostics();
    expect(got.bearer).toBe(tokens.accessToken);
    expect(got.userId).not.toBeNull();
    const body = JSON.parse(got.raw);
    expect(body.description).toBe("tc [REDACTED-TC] ile hasta listesi açılmıyor");
    expect(body.bundle.nuvakLogTail.length).toBeGreaterThan(0);
    expect(body.bundle.nuvakLogTail.length).toBeLessThanOrEqual(500);
    expect(body.bundle.nuvakLogTail.join("\n")).toContain(MARK);
    expect(body.bundle.clientState).toMatchObject({ cloud: "oturum açık", hbys: "bağlı değil", bakiye: "0 ₺" });
    for (const v of [...Object.values(SECRETS), "12345678901", SEED_USER.password]) expect(got.raw).not.toContain(v);
    expect(got.raw).not.toMatch(/\b(at|rt)_[0-9a-f]{32}\b/);
    await dialog.getByRole("button", { name: "Kapat" }).click();

    await send(page, "Kutusuz rapor", false);
    await dialog.getByText("diag_2", { exact: true }).waitFor();
    expect(JSON.parse((await diagnostics())[1].raw).bundle).toBeNull();
    await dialog.getByRole("button", { name: "Kapat" }).click();
  });

  it("a server failure shows the native error text and keeps the form", async () => {
    const { page } = await shell();
    await aboutTab(page);
    await rig.cloud.control("POST", "/__control/fault", { op: "me.diagnostics.submit", status: 500 });
    await send(page, "Bir sorun", false);
    const dialog = page.getByRole("dialog", { name: "Sorun bildir" });
    await dialog.getByText(/^\[500\] /).waitFor();
    expect(await dialog.getByRole("textbox", { name: "Sorunun kısa özeti" }).inputValue()).toBe("Bir sorun");
    await rig.screenshot(page, "report-failed");
  });
});

describe("feedback", () => {
  async function write(page: Page, subject: string, message: string, type?: string): Promise<void> {
    const dialog = page.getByRole("dialog", { name: "Bize yazın" });
    if (type) await dialog.getByRole("combobox", { name: "Mesaj türü" }).selectOption({ label: type });
    await dialog.getByRole("textbox", { name: "Konu" }).fill(subject);
    await dialog.getByRole("textbox", { name: "Mesaj" }).fill(message);
    await dialog.getByRole("button", { name: "Gönder" }).click();
  }

  it("from the about tab and from the help page arrives trimmed with its type", async () => {
    const { page } = await shell();
    await aboutTab(page);
    await page.getByRole("button", { name: "✉ Bize yazın" }).click();
    await write(page, "  Rapor sayısı  ", "\n  Vizit raporunda sayı 0 görünüyor  \n", "Hata bildirimi");
    await page.getByText("✓ Mesajınız iletildi").waitFor();
    await rig.screenshot(page, "feedback-sent");
    await page.getByRole("dialog", { name: "Bize yazın" }).getByRole("button", { name: "Kapat" }).click();

    await page.getByRole("navigation", { name: "Ana menü" }).getByRole("button", { name: "Yardım" }).click();
    await page.getByRole("button", { name: "Mesaj gönder" }).click();
    await write(page, " Soru ", " Nasıl yedeklerim? ");
    await page.getByText("✓ Mesajınız iletildi").waitFor();
    const state = await rig.cloud.control("GET", "/__control/state");
    expect(state.feedback.map((f: any) => [f.type, f.subject, f.body])).toEqual([
      ["bug", "Rapor sayısı", "Vizit raporunda sayı 0 görünüyor"],
      ["question", "Soru", "Nasıl yedeklerim?"],
    ]);
  });

  it("a cloud that never answers ends in the time-out text with the buttons back", async () => {
    const { page } = await shell(true);
    await aboutTab(page);
    await page.getByRole("button", { name: "✉ Bize yazın" }).click();
    await rig.cloud.control("POST", "/__control/fault", { op: "feedback.send", hang: true });
    await write(page, "Konu", "Mesaj");
    const dialog = page.getByRole("dialog", { name: "Bize yazın" });
    await dialog.getByRole("button", { name: "Gönderiliyor…" }).waitFor();
    expect(await dialog.getByRole("button", { name: "İptal" }).isDisabled()).toBe(true);
    await expect.poll(async () => (await rig.cloud.requestsOf("feedback.send")).length).toBe(1);
    await page.clock.runFor(30_001);
    await dialog.getByText("Bağlantı zaman aşımına uğradı. Tekrar deneyin.").waitFor();
    expect(await dialog.getByRole("button", { name: "Gönder" }).isEnabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "İptal" }).isEnabled()).toBe(true);
    await rig.screenshot(page, "feedback-timeout");
    await dialog.getByRole("button", { name: "İptal" }).click();
    expect(await dialog.count()).toBe(0);
  });
});
