// The account screens and the start-up dialogs over the fake native side and the stand-in cloud.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { setBaseUrl, setTokens, type StoredAuthTokens } from "../cloud/client";
import { useCloudAuth } from "../cloud/sessionStore";
import { control as control_api, SEED_USER, startStandin, type Standin } from "../../test/cloudStandin";
import { StartupDialogSequence } from "../app/StartupDialogSequence";
import { EmailVerifyScreen, VERIFY_TEXT } from "./EmailVerifyScreen";
import { LoginForm } from "./LoginForm";
import { MustChangePasswordScreen, MUST_CHANGE_TEXT, REDIRECT_MS } from "./MustChangePasswordScreen";
import { keyStepEnded } from "../keys/keyReady";

let standin: Standin;
let fake: FakeControl;
let tokens: StoredAuthTokens;
let seedId: string;

const control = (method: string, path: string, body?: unknown) => control_api(standin, method, path, body);
const requests = async (op: string) =>
  (await control("GET", "/__control/requests?op=" + op)).items as { status: number; body: unknown }[];

beforeAll(async () => {
  standin = await startStandin({ port: 0 });
});
afterAll(async () => {
  await standin.close();
});

async function login(email = SEED_USER.email, password = SEED_USER.password) {
  const res = await fetch(standin.url + "/auth/login", {
    method: "POST",
    headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  return (await res.json()) as { user: { id: string; email: string }; tokens: StoredAuthTokens };
}

beforeEach(async () => {
  await control("POST", "/__control/reset", {});
  const r = await login();
  tokens = r.tokens;
  seedId = r.user.id;
  setBaseUrl(standin.url);
  fake = installFakeBridge({ commands: { check_app_translocation: { value: false } } });
});

function signedIn(fields: Record<string, unknown> = {}) {
  setTokens(tokens, seedId);
  useCloudAuth.setState({ user: { id: seedId, email: SEED_USER.email, ...fields } });
}

describe("StartupDialogSequence", () => {
  it.each([
    [null, true],
    ["1", true],
    ["x", true],
    ["2", false],
  ])("personal-data notice with %j stored: shown %j", async (stored, shown) => {
    signedIn();
    if (stored !== null) localStorage.setItem("nuvak:kvkk-notice-ack:" + seedId, stored);
    render(<StartupDialogSequence blocked={false} />);
    await waitFor(() => expect(fake.callsOf("check_app_translocation")).toHaveLength(1));
    if (shown) {
      await screen.findByRole("dialog", { name: "KVKK Aydınlatma Metni" });
      await userEvent.click(screen.getByRole("button", { name: "Anladım" }));
      expect(localStorage.getItem("nuvak:kvkk-notice-ack:" + seedId)).toBe("2");
    }
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("checks again when the user changes, and waits while blocked keeping its step", async () => {
    signedIn();
    localStorage.setItem("nuvak:kvkk-notice-ack:" + seedId, "2");
    const { rerender } = render(<StartupDialogSequence blocked={false} />);
    await waitFor(() => expect(fake.callsOf("check_app_translocation")).toHaveLength(1));
    act(() => useCloudAuth.setState({ user: { id: "u-2", email: "iki@nuvak.test" } }));
    await screen.findByRole("dialog", { name: "KVKK Aydınlatma Metni" });
    rerender(<StartupDialogSequence blocked={true} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender(<StartupDialogSequence blocked={false} />);
    await screen.findByRole("dialog", { name: "KVKK Aydınlatma Metni" });
    // Still at the last step: the translocation check did not run again.
    expect(fake.callsOf("check_app_translocation")).toHaveLength(1);
  });

  it("shows the translocation warning once per window session: its dismissal survives a reload", async () => {
    fake.respond("check_app_translocation", { value: true });
    const { unmount } = render(<StartupDialogSequence blocked={false} />);
    await screen.findByRole("dialog", { name: "⚠ Uygulama Applications klasörüne taşınmalı" });
    expect(screen.getByText("xattr -dr com.apple.quarantine /Applications/Nuvak.app")).toBeTruthy();
    await userEvent.keyboard("{Escape}");
    expect(sessionStorage.getItem("nuvak:apptranslocation-dismissed-session")).toBe("1");
    unmount();
    // The page again, as after a reload: the session storage keeps the dismissal.
    render(<StartupDialogSequence blocked={false} />);
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("check_app_translocation")).toHaveLength(1);
  });
});

describe("LoginForm", () => {
  it("fills a remembered address and removes one only when the native side agrees", async () => {
    fake.respond("cloud_get_known_emails", { value: ["a@nuvak.test", "b@nuvak.test"] });
    fake.respond("cloud_remove_known_email", { error: "yazılamadı" });
    render(<LoginForm onRegister={() => {}} onReset={() => {}} />);
    await userEvent.click(await screen.findByRole("button", { name: "a@nuvak.test" }));
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("a@nuvak.test");
    expect(document.activeElement).toBe(screen.getByLabelText("Parola"));
    const [removeA] = screen.getAllByRole("button", { name: "Bu hesabı listeden kaldır" });
    await userEvent.click(removeA);
    expect(screen.getByRole("button", { name: "a@nuvak.test" })).toBeTruthy();
    fake.respond("cloud_remove_known_email", { value: null });
    await userEvent.click(removeA);
    await waitFor(() => expect(screen.queryByRole("button", { name: "a@nuvak.test" })).toBeNull());
    expect(fake.callsOf("cloud_remove_known_email").at(-1)!.args).toEqual({ email: "a@nuvak.test" });
  });

  it("switches its hint with Beni hatırla and focuses the e-mail field when no address is known", async () => {
    fake.respond("cloud_get_known_emails", { value: [] });
    render(<LoginForm onRegister={() => {}} onReset={() => {}} />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Email")));
    expect(screen.getByText("Bu cihazda otomatik giriş")).toBeTruthy();
    await userEvent.click(screen.getByRole("switch", { name: "Beni hatırla" }));
    expect(screen.getByText("Yalnızca bu oturum için")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Giriş Yap" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("MustChangePasswordScreen", () => {
  it("sets the new password, rebuilds the key backup once this device has the key, then lets the frame move on", async () => {
    fake.respond("crypto_build_key_backup", { value: { blob: "AAAA", kdfParams: { algo: "argon2id" } } });
    signedIn({ mustChangePassword: true });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<MustChangePasswordScreen />);
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      await user.type(screen.getByLabelText("Geçici parola (size iletilen)"), SEED_USER.password);
      await user.type(screen.getByLabelText("Yeni parola (en az 10 karakter)"), "Yeni-Parola-2024");
      await user.type(screen.getByLabelText("Yeni parola (tekrar)"), "Yeni-Parola-2024");
      await user.click(screen.getByRole("button", { name: "Parolayı Belirle" }));
      await screen.findByText(MUST_CHANGE_TEXT.success);
      expect(useCloudAuth.getState().user?.mustChangePassword).toBe(true);
      await act(async () => void vi.advanceTimersByTime(REDIRECT_MS));
      expect(useCloudAuth.getState().user?.mustChangePassword).toBe(false);
    } finally {
      vi.useRealTimers();
    }
    expect((await requests("me.passwordChange")).map((r) => r.status)).toEqual([204]);
    // First sign-in on this device: the key step has not made or restored the key yet.
    expect(fake.callsOf("crypto_build_key_backup")).toEqual([]);
    keyStepEnded(seedId);
    await waitFor(async () => expect((await requests("me.keyBackup.put")).map((r) => r.status)).toEqual([204]));
    expect(fake.callsOf("crypto_build_key_backup")[0].args).toEqual({ userId: seedId, password: "Yeni-Parola-2024" });
  });

  it("shows the cloud's refusal of a wrong temporary password", async () => {
    signedIn({ mustChangePassword: true });
    render(<MustChangePasswordScreen />);
    await userEvent.type(screen.getByLabelText("Geçici parola (size iletilen)"), "yanlis");
    await userEvent.type(screen.getByLabelText("Yeni parola (en az 10 karakter)"), "Yeni-Parola-2024");
    await userEvent.type(screen.getByLabelText("Yeni parola (tekrar)"), "Yeni-Parola-2024");
    await userEvent.click(screen.getByRole("button", { name: "Parolayı Belirle" }));
    await screen.findByText("Email veya parola hatalı.");
    expect(useCloudAuth.getState().user?.mustChangePassword).toBe(true);
  });
});

describe("EmailVerifyScreen", () => {
  async function unverified(): Promise<string> {
    await control("POST", "/__control/users", {
      email: SEED_USER.email,
      emailVerifiedAt: null,
      emailVerifyRequired: true,
    });
    await control("POST", "/__control/options", {});
    const r = await fetch(standin.url + "/auth/verify-email/resend", {
      method: "POST",
      headers: { Accept: "application/vnd.nuvak.v1+json", "Content-Type": "application/json" },
      body: JSON.stringify({ email: SEED_USER.email }),
    });
    expect(r.status).toBe(204);
    const mail = (await control("GET", "/__control/mail")).items as { token: string }[];
    signedIn({ emailVerifyRequired: true, emailVerifiedAt: null });
    return mail.at(-1)!.token;
  }

  it("verifies the token from the address without a click and takes it out of the address", async () => {
    const token = await unverified();
    window.history.replaceState(null, "", "/?token=" + token + "&x=1");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<EmailVerifyScreen />);
      expect(window.location.search).toBe("?x=1");
      await screen.findByText(VERIFY_TEXT.verified);
      await act(async () => void vi.advanceTimersByTime(REDIRECT_MS));
    } finally {
      vi.useRealTimers();
    }
    expect(useCloudAuth.getState().user?.emailVerifiedAt).toBeTruthy();
    expect((await requests("auth.verifyEmail")).map((r) => r.body)).toEqual([{ token }]);
    window.history.replaceState(null, "", "/");
  });

  it("names a mistyped token as a verification failure, not an ended session", async () => {
    await unverified();
    render(<EmailVerifyScreen />);
    await userEvent.type(screen.getByLabelText("Doğrulama token'ı (manuel)"), "ev_yanlis");
    await userEvent.click(screen.getByRole("button", { name: "Doğrula" }));
    await screen.findByText(VERIFY_TEXT.invalid);
    expect(screen.queryByText("Oturumunuz sona erdi, tekrar giriş yapın.")).toBeNull();
    expect((await requests("auth.verifyEmail")).map((r) => r.status)).toEqual([400]);
    expect(useCloudAuth.getState().user?.id).toBe(seedId);
  });

  it("names an expired link, refuses a blank token and counts down 30 s after a resend", async () => {
    await unverified();
    // A minute later on the server: the resend that made the token is out of its rate limit.
    await control("POST", "/__control/clock", { offsetMs: 60_000 });
    render(<EmailVerifyScreen />);
    const field = screen.getByLabelText("Doğrulama token'ı (manuel)");
    expect((field as HTMLInputElement).placeholder).toBe("ev_...");
    await userEvent.type(field, "   ");
    await userEvent.click(screen.getByRole("button", { name: "Doğrula" }));
    await screen.findByText(VERIFY_TEXT.blank);

    await control("POST", "/__control/fault", {
      op: "auth.verifyEmail",
      status: 400,
      body: { code: "TOKEN_EXPIRED", message: "süre" },
    });
    await userEvent.type(field, "ev_eski");
    await userEvent.click(screen.getByRole("button", { name: "Doğrula" }));
    await screen.findByText(VERIFY_TEXT.expired);

    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      await user.click(screen.getByRole("button", { name: "Doğrulama mailini yeniden gönder" }));
      await screen.findByText(VERIFY_TEXT.resent(SEED_USER.email));
      const button = screen.getByRole("button", { name: "Yeniden gönder (30 sn)" }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      await act(async () => void vi.advanceTimersByTime(29_000));
      expect(button.textContent).toBe("Yeniden gönder (1 sn)");
      await act(async () => void vi.advanceTimersByTime(1_000));
      expect(button.textContent).toBe("Doğrulama mailini yeniden gönder");
      expect(button.disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("signs out only when confirmed", async () => {
    await unverified();
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<EmailVerifyScreen />);
    await userEvent.click(screen.getByRole("button", { name: "Çıkış yap" }));
    expect(useCloudAuth.getState().user).not.toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Çıkış yap" }));
    await waitFor(() => expect(useCloudAuth.getState().user).toBeNull());
    expect(confirm).toHaveBeenCalledWith("Çıkış yapmak istediğinize emin misiniz?");
  });
});
