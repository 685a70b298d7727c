// The night-duty panel: what a save sends, the candidate doctors, the connect decision, the
// buttons by state, and the panel against an in-memory account list.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type FakeControl } from "../../test/fakeBridge.js";
import { useCloudAuth } from "../cloud/sessionStore";
import { MANUAL_SESSION, useAuthStore } from "../hbys/authStore";
import {
  addCandidateDoctor,
  afterKeychain,
  connectButton,
  connectPlan,
  doctorsText,
  emptyForm,
  moveDoctor,
  saveArgs,
  saveButton,
  type AccountForm,
  type HbysAccountItem,
} from "./nightDuty";
import { NightDutyPanel } from "./NightDutyPanel";
import { useNightDutySettings } from "./consultationStore";

const form = (over: Partial<AccountForm> = {}): AccountForm => ({ ...emptyForm(), ...over });
const item = (over: Partial<HbysAccountItem> = {}): HbysAccountItem => ({
  username: "dr.deniz",
  birimAdi: "Kardiyoloji",
  candidateDoctors: [],
  organizasyonId: 2,
  ownerUserId: "u-1",
  hasSavedPassword: true,
  ...over,
});

describe("save arguments", () => {
  it.each([
    [
      "trimmed names, doctors and unit; nothing typed sends null",
      form({
        username: "  dr.deniz ",
        birimAdi: " Kardiyoloji ",
        candidateDoctors: [" Dr. Deniz Aksoy ", "  ", "Dr. Ece Tan"],
      }),
      {
        account: {
          username: "dr.deniz",
          birimAdi: "Kardiyoloji",
          candidateDoctors: ["Dr. Deniz Aksoy", "Dr. Ece Tan"],
          organizasyonId: 2,
          ownerUserId: "u-1",
        },
        password: null,
      },
    ],
    [
      "the typed password with its edge spaces",
      form({ username: "dr1", password: "  pw ", organizasyonId: 7 }),
      {
        account: { username: "dr1", birimAdi: "", candidateDoctors: [], organizasyonId: 7, ownerUserId: "u-1" },
        password: "  pw ",
      },
    ],
    [
      "spaces only count as nothing typed; organisation 0 becomes 2",
      form({ username: "dr1", password: "   ", organizasyonId: 0 }),
      {
        account: { username: "dr1", birimAdi: "", candidateDoctors: [], organizasyonId: 2, ownerUserId: "u-1" },
        password: null,
      },
    ],
    [
      "an empty organisation becomes 2",
      form({ username: "dr1", organizasyonId: "" }),
      {
        account: { username: "dr1", birimAdi: "", candidateDoctors: [], organizasyonId: 2, ownerUserId: "u-1" },
        password: null,
      },
    ],
  ])("%s", (_name, f, args) => {
    expect(saveArgs(f, "u-1")).toEqual({ ok: true, args });
  });

  it("refuses a user name of spaces", () => {
    expect(saveArgs(form({ username: "   " }), "u-1")).toEqual({ ok: false, error: "Kullanıcı adı gerekli" });
  });

  it("carries no owner without a signed-in user", () => {
    const r = saveArgs(form({ username: "dr1" }), null);
    expect(r.ok && r.args.account.ownerUserId).toBeNull();
  });
});

describe("candidate doctors", () => {
  it.each([
    ["a new name is appended trimmed", ["Ali"], " Veli ", ["Ali", "Veli"], ""],
    ["an empty name does nothing", ["Ali"], "   ", ["Ali"], "   "],
    ["dotless ı matches I", ["ALI"], "alı", ["ALI"], ""],
    ["dotted i matches İ", ["ALİ"], "ali", ["ALİ"], ""],
    ["dotted i does not match I", ["ALI"], "ali", ["ALI", "ali"], ""],
    ["case of Turkish letters", ["Şükrü Işık"], "şükrü ışık", ["Şükrü Işık"], ""],
  ])("%s", (_name, list, input, want, rest) => {
    expect(addCandidateDoctor(list, input)).toEqual({ list: want, input: rest });
  });

  it.each([
    [["a", "b", "c"], 1, -1, ["b", "a", "c"]],
    [["a", "b", "c"], 1, 1, ["a", "c", "b"]],
    [["a", "b", "c"], 0, -1, ["a", "b", "c"]],
    [["a", "b", "c"], 2, 1, ["a", "b", "c"]],
  ] as const)("moving %j[%s] by %s", (list, i, by, want) => expect(moveDoctor(list, i, by)).toEqual(want));

  it.each([
    [[], ""],
    [["Dr. Deniz Aksoy"], "Dr. Deniz Aksoy"],
    [["Dr. Deniz Aksoy", "Dr. Ece Tan", "Dr. Can"], "Dr. Deniz Aksoy +2"],
  ])("chip text of %j", (list, text) => expect(doctorsText(list)).toBe(text));
});

describe("connect decision", () => {
  const login = { username: "dr.deniz", organizasyonId: 2 };
  it.each([
    [
      "no selection",
      null,
      form({ password: "x" }),
      { kind: "error", text: "Önce bir hesap seçin veya yeni hesap ekleyip kaydedin." },
    ],
    [
      "a typed password goes as typed",
      item({ hasSavedPassword: false }),
      form({ password: " deniz-2026 ", candidateDoctors: ["Dr. Deniz Aksoy", " "] }),
      { kind: "attach", login: { ...login, candidateDoctors: ["Dr. Deniz Aksoy"] }, password: " deniz-2026 " },
    ],
    ["a stored password asks the keychain", item(), form({ password: "  " }), { kind: "ask-keychain", login }],
    [
      "nothing typed and nothing stored",
      item({ hasSavedPassword: false }),
      form(),
      {
        kind: "error",
        text: "Otomatik giriş için şifre gerekli. Formdan girin ve 'Hesabı Kaydet' diyerek keychain'e yazın.",
      },
    ],
  ])("%s", (_name, selected, f, plan) => expect(connectPlan(selected, f)).toEqual(plan));

  it.each([
    ["the selected name is active", "dr.deniz", { kind: "attach", login }],
    [
      "another name is active",
      "dr1",
      {
        kind: "error",
        text: "Otomatik giriş için şifre gerekli. Formdan girin ve 'Hesabı Kaydet' diyerek keychain'e yazın.",
      },
    ],
    [
      "none is active",
      null,
      {
        kind: "error",
        text: "Otomatik giriş için şifre gerekli. Formdan girin ve 'Hesabı Kaydet' diyerek keychain'e yazın.",
      },
    ],
  ])("after the keychain: %s", (_name, active, plan) => expect(afterKeychain({ login }, active)).toEqual(plan));

  const state = { connected: false, awaiting: false, connecting: false, sidecarReady: true, passwordAtHand: true };
  it.each([
    [{ connected: true }, "Oturum aktif", true],
    [{ awaiting: true }, "Giriş bekleniyor...", false],
    [{ connecting: true }, "Bağlanılıyor...", true],
    [{}, "Şimdi Bağlan", false],
    [{ sidecarReady: false }, "Engine bekleniyor...", true],
    [{ passwordAtHand: false }, "Şimdi Bağlan", true],
  ])("connect button %j: %s, disabled %s", (over, label, disabled) => {
    const b = connectButton({ ...state, ...over });
    expect([b.label, b.disabled]).toEqual([label, disabled]);
  });

  it.each([
    [true, "Önce silent giriş denenir; başarısızsa elden devam edebilirsiniz"],
    [false, "Bir hesap seçin ve şifre kaydedin"],
  ])("connect tooltip with a password at hand %s", (atHand, tip) => {
    expect(connectButton({ ...state, passwordAtHand: atHand }).tip).toBe(tip);
  });

  it.each([
    [true, true, "dr1", "Kaydediliyor...", true],
    [false, true, "dr1", "Güncelle", false],
    [false, false, "dr1", "Hesabı Kaydet", false],
    [false, false, "  ", "Hesabı Kaydet", true],
  ])("save button: saving %s, selected %s, name %j", (saving, selected, name, label, disabled) => {
    expect(saveButton(saving, selected, name)).toEqual({ label, disabled });
  });
});

describe("NightDutyPanel", () => {
  let fake: FakeControl;
  let accounts: HbysAccountItem[];
  // The native side's automatic-login account: the last saved with a password, gone with it.
  let activeName: string | null;

  beforeEach(() => {
    useCloudAuth.setState({ user: { id: "u-1" } as never });
    accounts = [];
    activeName = null;
    fake = installFakeBridge();
    fake.handle("hbys_accounts_list", () => accounts);
    fake.handle("hbys_accounts_save", ({ account, password }) => {
      const at = accounts.findIndex((a) => a.username === account.username);
      const had = at >= 0 && accounts[at].hasSavedPassword;
      const next = { ...account, hasSavedPassword: had || (password !== null && password !== "") };
      if (at >= 0) accounts[at] = next;
      else accounts.push(next);
      if (password !== null && password !== "") activeName = account.username;
      return null;
    });
    fake.handle("hbys_accounts_remove", ({ username }) => {
      accounts = accounts.filter((a) => a.username !== username);
      if (activeName === username) activeName = null;
      return null;
    });
    fake.handle("hbys_credentials_for_engine", () => activeName);
    fake.respond("auth_attach", { value: { success: true, error: null, code: null } });
  });

  const renderPanel = (sidecarReady = true) => {
    const onClose = vi.fn();
    render(<NightDutyPanel sidecarReady={sidecarReady} onClose={onClose} />);
    return onClose;
  };

  it("saves a new account with the typed password, then empties the field and keeps the key mark", async () => {
    const user = userEvent.setup();
    renderPanel();
    expect(await screen.findByText("Henüz kayıtlı hesap yok. Aşağıdan ilkini ekleyin.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hesabı Kaydet" }).hasAttribute("disabled")).toBe(true);
    await user.type(screen.getByPlaceholderText("HBYS kullanıcı adı"), " dr.deniz ");
    const password = screen.getByPlaceholderText("(otomatik girişte zorunlu)") as HTMLInputElement;
    expect(password.type).toBe("password");
    expect(password.autocomplete).toBe("off");
    await user.type(password, " deniz-2026 ");
    const doctor = screen.getByPlaceholderText("Ad Soyad — Ekle'ye basın");
    await user.type(doctor, "Dr. Deniz Aksoy{Enter}");
    await user.type(doctor, "Dr. Ece Tan");
    await user.click(screen.getByRole("button", { name: "Ekle" }));
    await user.type(doctor, "dr. deniz aksoy{Enter}");
    expect((doctor as HTMLInputElement).value).toBe("");
    await user.click(screen.getByRole("button", { name: "Hesabı Kaydet" }));

    await waitFor(() => expect(fake.callsOf("hbys_accounts_save")).toHaveLength(1));
    expect(fake.callsOf("hbys_accounts_save")[0].args).toEqual({
      account: {
        username: "dr.deniz",
        birimAdi: "",
        candidateDoctors: ["Dr. Deniz Aksoy", "Dr. Ece Tan"],
        organizasyonId: 2,
        ownerUserId: "u-1",
      },
      password: " deniz-2026 ",
    });
    await screen.findByText("Hesabı Düzenle");
    expect((screen.getByPlaceholderText("Kayıtlı — değiştirmek için yazın") as HTMLInputElement).value).toBe("");
    const chip = screen.getByTitle("Kullanıcı: dr.deniz · Aday: Dr. Deniz Aksoy +1");
    expect(within(chip).getByTitle("Şifre keychain'de")).toBeTruthy();
    expect(JSON.stringify({ ...localStorage })).not.toContain("deniz-2026");
    expect(JSON.stringify({ ...sessionStorage })).not.toContain("deniz-2026");

    // Saving again without typing keeps the stored password.
    await user.click(screen.getByRole("button", { name: "Güncelle" }));
    await waitFor(() => expect(fake.callsOf("hbys_accounts_save")).toHaveLength(2));
    expect(fake.callsOf("hbys_accounts_save")[1].args.password).toBeNull();
    expect(within(screen.getByTitle(/^Kullanıcı: dr.deniz/)).getByTitle("Şifre keychain'de")).toBeTruthy();
  });

  it("carries the unit name and organisation of the selected account", async () => {
    accounts = [item({ username: "dr1", birimAdi: " Dahiliye ", organizasyonId: 5, hasSavedPassword: false })];
    const user = userEvent.setup();
    renderPanel();
    await user.click(await screen.findByTitle("Kullanıcı: dr1"));
    await user.click(screen.getByRole("button", { name: "Güncelle" }));
    await waitFor(() => expect(fake.callsOf("hbys_accounts_save")).toHaveLength(1));
    expect(fake.callsOf("hbys_accounts_save")[0].args.account).toMatchObject({
      username: "dr1",
      birimAdi: "Dahiliye",
      organizasyonId: 5,
    });
  });

  it("asks before removing in the shared dialog; removing the selected account empties the form", async () => {
    accounts = [item({ username: "dr1" }), item({ username: "dr.deniz" })];
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, "confirm");
    renderPanel();
    await user.click(await screen.findByTitle("Kullanıcı: dr1"));
    expect((screen.getByPlaceholderText("HBYS kullanıcı adı") as HTMLInputElement).value).toBe("dr1");

    // Removing another account leaves the form.
    await user.click(within(screen.getByTitle("Kullanıcı: dr.deniz").parentElement!).getByTitle("Hesabı sil"));
    expect(screen.getByText('"dr.deniz" hesabı silinsin mi? Kayıtlı şifre de silinir.')).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Sil" }));
    await waitFor(() => expect(screen.queryByTitle("Kullanıcı: dr.deniz")).toBeNull());
    expect(fake.callsOf("hbys_accounts_remove")[0].args).toEqual({ username: "dr.deniz" });
    expect((screen.getByPlaceholderText("HBYS kullanıcı adı") as HTMLInputElement).value).toBe("dr1");

    // Cancelling removes nothing.
    await user.click(within(screen.getByTitle("Kullanıcı: dr1").parentElement!).getByTitle("Hesabı sil"));
    await user.click(screen.getByRole("button", { name: "İptal" }));
    expect(fake.callsOf("hbys_accounts_remove")).toHaveLength(1);

    await user.click(within(screen.getByTitle("Kullanıcı: dr1").parentElement!).getByTitle("Hesabı sil"));
    await user.click(screen.getByRole("button", { name: "Sil" }));
    await screen.findByText("Henüz kayıtlı hesap yok. Aşağıdan ilkini ekleyin.");
    expect(screen.getByText("Yeni Hesap")).toBeTruthy();
    expect((screen.getByPlaceholderText("HBYS kullanıcı adı") as HTMLInputElement).value).toBe("");
    expect(confirm).not.toHaveBeenCalled();
  });

  it("marks the automatic-login account and says so when its removal leaves none", async () => {
    accounts = [item({ username: "dr1" }), item({ username: "dr.deniz" })];
    activeName = "dr.deniz";
    const user = userEvent.setup();
    renderPanel();
    const chip = (name: string) => screen.getByTitle(new RegExp(`^Kullanıcı: ${name.replace(".", "\\.")}`));
    await waitFor(() => expect(within(chip("dr.deniz")).getByText("otomatik giriş")).toBeTruthy());
    expect(within(chip("dr1")).queryByText("otomatik giriş")).toBeNull();

    await user.click(within(chip("dr.deniz").parentElement!).getByTitle("Hesabı sil"));
    expect(screen.getByText("Bu hesap otomatik giriş hesabı: silinince otomatik giriş kapanır.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Sil" }));
    const noneActive =
      "Otomatik giriş hesabı silindi — şu an etkin hesap yok. Otomatik giriş için bir hesabı seçip şifresini yazarak kaydedin.";
    expect(await screen.findByText(noneActive)).toBeTruthy();
    // The one left keeps its key mark but is not the automatic login.
    expect(within(chip("dr1")).getByTitle("Şifre keychain'de")).toBeTruthy();
    expect(within(chip("dr1")).queryByText("otomatik giriş")).toBeNull();

    // Saved again with its password, it becomes the automatic login.
    await user.click(chip("dr1"));
    await user.type(screen.getByPlaceholderText("Kayıtlı — değiştirmek için yazın"), "dr1-parola");
    await user.click(screen.getByRole("button", { name: "Güncelle" }));
    await waitFor(() => expect(within(chip("dr1")).getByText("otomatik giriş")).toBeTruthy());
    expect(screen.queryByText(noneActive)).toBeNull();
  });

  it("connects with the typed password as typed, and without one through the stored password", async () => {
    accounts = [item({ candidateDoctors: ["Dr. Deniz Aksoy"] })];
    const user = userEvent.setup();
    renderPanel();
    await user.click(await screen.findByTitle(/^Kullanıcı: dr.deniz/));
    await user.type(screen.getByPlaceholderText("Kayıtlı — değiştirmek için yazın"), " yeni ");
    await user.click(screen.getByRole("button", { name: "Şimdi Bağlan" }));
    await waitFor(() => expect(fake.callsOf("auth_attach")).toHaveLength(1));
    expect(fake.callsOf("auth_attach")[0].args).toEqual({
      accountId: "manual-session",
      silentLogin: {
        username: "dr.deniz",
        candidateDoctors: ["Dr. Deniz Aksoy"],
        organizasyonId: 2,
        password: " yeni ",
      },
    });
    expect(await screen.findByRole("button", { name: "Oturum aktif" })).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Bağlantıyı Kes" }));
    fake.respond("hbys_credentials_for_engine", { value: "dr.deniz" });
    await user.clear(screen.getByPlaceholderText("Kayıtlı — değiştirmek için yazın"));
    await user.click(await screen.findByRole("button", { name: "Şimdi Bağlan" }));
    await waitFor(() => expect(fake.callsOf("auth_attach")).toHaveLength(2));
    expect(fake.callsOf("auth_attach")[1].args.silentLogin).toEqual({
      username: "dr.deniz",
      candidateDoctors: ["Dr. Deniz Aksoy"],
      organizasyonId: 2,
    });
  });

  it("another active name in the keychain asks for the password; closing clears both errors", async () => {
    accounts = [item()];
    fake.respond("hbys_credentials_for_engine", { value: "dr1" });
    useAuthStore.setState({ hbysError: "eski hata" });
    const user = userEvent.setup();
    const onClose = renderPanel();
    expect(screen.getByRole("alert").textContent).toBe("eski hata");
    await user.click(await screen.findByTitle(/^Kullanıcı: dr.deniz/));
    actClearStoreError();
    await user.click(screen.getByRole("button", { name: "Şimdi Bağlan" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Otomatik giriş için şifre gerekli. Formdan girin ve 'Hesabı Kaydet' diyerek keychain'e yazın.",
    );
    expect(fake.callsOf("auth_attach")).toHaveLength(0);
    useAuthStore.setState({ hbysError: "yeni hata" });
    await user.click(screen.getByRole("button", { name: "Kapat" }));
    expect(onClose).toHaveBeenCalled();
    expect(useAuthStore.getState().hbysError).toBeNull();
  });

  it("waits for the engine, follows the session state and flips night duty", async () => {
    accounts = [item()];
    const user = userEvent.setup();
    renderPanel(false);
    await user.click(await screen.findByTitle(/^Kullanıcı: dr.deniz/));
    const connect = screen.getByRole("button", { name: "Engine bekleniyor..." });
    expect(connect.hasAttribute("disabled")).toBe(true);
    actSetState("awaiting_user_login");
    expect(await screen.findByRole("button", { name: "Giriş bekleniyor..." })).toBeTruthy();
    await user.click(screen.getByRole("switch", { name: "Nöbet modu" }));
    expect(useNightDutySettings.getState().enabled).toBe(true);
  });

  it("a failed list or keychain read goes to the console only", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.respond("hbys_accounts_list", { error: "disk" });
    renderPanel();
    await waitFor(() => expect(error).toHaveBeenCalledWith("[nobet] accounts list failed:", "disk"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

function actClearStoreError() {
  useAuthStore.getState().clearHbysError();
}

function actSetState(state: string) {
  useAuthStore.setState({ sessionStates: { [MANUAL_SESSION]: { accountId: MANUAL_SESSION, state, message: "" } } });
}
