// The account tab: password checks, the workplace line and its saving, the resend cool-down and
// the key backup card's texts, against the stand-in cloud where a request is involved.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens } from "../cloud/client";
import { useCloudAuth, type CloudUser } from "../cloud/sessionStore";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import { AccountSettings, VerifyEmailResendButton } from "./AccountSettings";
import { KEY_BACKUP_TEXT, passwordChangeCheck, workplaceView } from "./settings";

let standin: Standin;
const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);
const requests = async (op: string) => (await control("GET", "/__control/requests?op=" + op)).items as any[];
const CATALOGUE = {
  orgs: [{ id: "org-a", name: "Ankara EAH" }],
  units: [{ id: "unit-h", orgId: "org-a", name: "Hematoloji" }],
};

describe("password checks", () => {
  it.each([
    ["eski-parola", "kisa123", "kisa123", "Yeni parola en az 8 karakter olmalı."],
    ["eski-parola", "kisa123", "baska", "Yeni parola en az 8 karakter olmalı."],
    ["eski-parola", "yeni-parola", "yeni-parolx", "Yeni parola ile tekrarı eşleşmiyor."],
    ["ayni-parola", "ayni-parola", "ayni-parola", "Yeni parola eskisinden farklı olmalı."],
    ["eski-parola", "12345678", "12345678", null],
  ])("current %j, new %j, repeat %j: %j", (current, next, repeat, want) =>
    expect(passwordChangeCheck(current, next, repeat)).toBe(want),
  );
});

describe("workplace line", () => {
  it.each([
    [null, CATALOGUE, "Birim seçilmedi."],
    [{ orgId: "org-a", unitId: "unit-h" }, CATALOGUE, "Ankara EAH · Hematoloji"],
    [{ orgId: "org-a" }, CATALOGUE, "Ankara EAH · birim seçilmedi"],
    [{ orgId: "org-a", unitId: "unit-x" }, CATALOGUE, "Ankara EAH · unit-x (kullanım dışı)"],
    [{ orgId: "org-z", unitId: "unit-x" }, CATALOGUE, "org-z (kullanım dışı) · unit-x (kullanım dışı)"],
    [{ orgId: "org-z" }, CATALOGUE, "org-z (kullanım dışı) · birim seçilmedi"],
    // Without a catalogue (its load failed) nothing is marked: the ids are all that is known.
    [{ orgId: "org-a", unitId: "unit-x" }, null, "org-a · unit-x"],
  ])("%j with %j reads %j", (workplace, catalogue, text) => expect(workplaceView(workplace, catalogue)).toBe(text));
});

describe("key backup texts", () => {
  it("reads the status in the user's words", () => {
    vi.stubEnv("TZ", "Europe/Istanbul");
    expect(KEY_BACKUP_TEXT.none).toBe("Yedek yok — cihaz değişiminde verinizi kaybetme riski.");
    const today = new Date().toLocaleDateString("tr-TR");
    expect(KEY_BACKUP_TEXT.exists(new Date().toISOString())).toBe(`Anahtarınız buluta yedeklendi (son: ${today}).`);
    expect(KEY_BACKUP_TEXT.exists()).toBe("Anahtarınız buluta yedeklendi.");
    const at = "2026-12-14T20:05:00.000Z";
    expect(KEY_BACKUP_TEXT.lastRead(at)).toBe(
      `Yedeğiniz en son ${new Date(at).toLocaleString("tr-TR")} tarihinde okundu (geri yükleme). Bu siz değilseniz parolanızı değiştirin.`,
    );
    // The note claims only what holds: the password is kept nowhere, and the backup needs it.
    expect(KEY_BACKUP_TEXT.note).not.toMatch(/bilmez|bilemez|göremez/);
    expect(KEY_BACKUP_TEXT.note).toMatch(/saklanmaz|ne uygulamada ne sunucuda saklanır/);
    expect(KEY_BACKUP_TEXT.note).toMatch(/unutursanız yedek açılamaz/);
  });
});

describe("with the stand-in", () => {
  let user: CloudUser;
  beforeAll(async () => {
    standin = await startStandin({ port: 0 });
  });
  afterAll(async () => {
    await standin.close();
  });
  beforeEach(async () => {
    await control("POST", "/__control/reset", {});
    await control("DELETE", "/__control/requests");
    setBaseUrl(standin.url);
    const fake = installFakeBridge();
    fake.respond("usage_pending", { value: [] });
    const res = await fetch(standin.url + "/auth/login", {
      method: "POST",
      headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
      body: JSON.stringify(SEED_USER),
    });
    const body = await res.json();
    user = body.user;
    setTokens(body.tokens, user.id);
    await control("DELETE", "/__control/requests");
    useCloudAuth.setState({ user });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("without a user shows only that no account is loaded", () => {
    useCloudAuth.setState({ user: null });
    render(<AccountSettings />);
    screen.getByText("Nuvak hesabı yüklenmedi.");
  });

  it("refuses each bad password in order and sends nothing", async () => {
    render(<AccountSettings />);
    await userEvent.click(screen.getByRole("button", { name: "Değiştir" }));
    const fill = async (label: string, v: string) => {
      const f = screen.getByLabelText(label);
      await userEvent.clear(f);
      await userEvent.type(f, v);
    };
    const submit = () => userEvent.click(screen.getByRole("button", { name: "Parolayı Değiştir" }));
    await fill("Mevcut parola", SEED_USER.password);
    await fill("Yeni parola (en az 8 karakter)", "1234567");
    await fill("Yeni parola (tekrar)", "7654321");
    await submit();
    screen.getByText("Yeni parola en az 8 karakter olmalı.");
    await fill("Yeni parola (en az 8 karakter)", "12345678");
    await submit();
    screen.getByText("Yeni parola ile tekrarı eşleşmiyor.");
    await fill("Yeni parola (en az 8 karakter)", SEED_USER.password);
    await fill("Yeni parola (tekrar)", SEED_USER.password);
    await submit();
    screen.getByText("Yeni parola eskisinden farklı olmalı.");
    expect(await requests("me.passwordChange")).toEqual([]);
  });

  it("saving with no institution sends exactly {workplace: null} and shows the new line", async () => {
    render(<AccountSettings />);
    await screen.findByText("Ankara Eğitim ve Araştırma Hastanesi · Hematoloji");
    await userEvent.click(screen.getByRole("button", { name: "Düzenle" }));
    await userEvent.click(await screen.findByRole("button", { name: "Ankara Eğitim ve Araştırma Hastanesi" }));
    await userEvent.click(screen.getByRole("button", { name: "Kurum seçilmedi" }));
    await userEvent.click(screen.getByRole("button", { name: "Kaydet" }));
    await screen.findByText("Kaydedildi ✓");
    screen.getByText("Birim seçilmedi.");
    expect((await requests("me.patch")).map((r) => r.body)).toEqual([{ workplace: null }]);
    expect(useCloudAuth.getState().user?.workplace).toBeNull();
  });

  it("a second resend within 30 s sends nothing; the label counts down once a second", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    render(<VerifyEmailResendButton email="yeni@nuvak.test" />);
    fireEvent.click(screen.getByRole("button", { name: "Yeniden gönder" }));
    await vi.waitFor(() => screen.getByText("Doğrulama maili gönderildi. Kutunu kontrol et."));
    const button = screen.getByRole("button", { name: "Tekrar (30)" });
    fireEvent.click(button);
    for (const n of [29, 28]) {
      await act(() => vi.advanceTimersByTimeAsync(1000));
      screen.getByRole("button", { name: `Tekrar (${n})` });
    }
    for (let n = 27; n >= 0; n--) await act(() => vi.advanceTimersByTimeAsync(1000));
    screen.getByRole("button", { name: "Yeniden gönder" });
    expect(await requests("auth.resendVerifyEmail")).toHaveLength(1);
  });

  it("a refused resend shows the fixed failure text", async () => {
    await control("POST", "/__control/fault", { op: "auth.resendVerifyEmail", status: 429 });
    render(<VerifyEmailResendButton email="yeni@nuvak.test" />);
    await userEvent.click(screen.getByRole("button", { name: "Yeniden gönder" }));
    await screen.findByText("Gönderilemedi — internet veya backend hatası.");
  });

  it("without a backup offers one; a failed build names its cause", async () => {
    render(<AccountSettings />);
    await screen.findByText("Yedek yok — cihaz değişiminde verinizi kaybetme riski.");
    (globalThis as any).__fake.respond("crypto_build_key_backup", { error: "Anahtar bulunamadı" });
    await userEvent.click(screen.getByRole("button", { name: "Yedeği yenile" }));
    await userEvent.type(screen.getByLabelText("Cloud parolanız"), "parola");
    await userEvent.click(screen.getByRole("button", { name: "Yedekle" }));
    await screen.findByText("Yedek alınamadı: Anahtar bulunamadı");
    await waitFor(async () => expect(await requests("me.keyBackup.put")).toEqual([]));
  });
});
