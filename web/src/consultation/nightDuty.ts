// The night-duty panel's rules: the account form, what a save sends, the candidate doctor list,
// the connect decision and the labels of its buttons.
import type { SilentLogin } from "../hbys/authStore";
import { trUpper } from "../lib/turkish";

/** One stored account as `hbys_accounts_list` answers it. */
export interface HbysAccountItem {
  username: string;
  birimAdi: string;
  candidateDoctors: string[];
  organizasyonId: number;
  ownerUserId: string | null;
  hasSavedPassword: boolean;
}

/** The account `hbys_accounts_save` stores. */
export interface HbysAccountRecord {
  username: string;
  birimAdi: string;
  candidateDoctors: string[];
  organizasyonId: number;
  ownerUserId: string | null;
}

export interface AccountForm {
  username: string;
  password: string;
  birimAdi: string;
  candidateDoctors: string[];
  doctorInput: string;
  organizasyonId: number | "";
}

export const DEFAULT_ORGANIZASYON_ID = 2;

export const N = {
  title: "Nöbet & Otomatik Giriş",
  close: "Kapat",
  sessionActive: "Oturum aktif",
  disconnect: "Bağlantıyı Kes",
  dutyHeading: "Nöbet Modu",
  dutyText:
    "7/24 kesintisiz çalışma için tek anahtar. Açıkken: uygulama açılışında kayıtlı hesapla otomatik giriş denenir, polling sürerken bilgisayar sistem uykusuna geçmez ve HBYS oturumu düşerse arka planda sessizce yeniden bağlanılır.",
  dutySwitch: "Nöbet modu",
  kvkk1: "KVKK uyarısı.",
  kvkk2: "Şifreniz yalnız bu bilgisayarın OS keychain'inde saklanır,",
  kvkk3: "Nuvak sunucusuna gönderilmez",
  kvkk4: ". Hesabı silince keychain kaydı da silinir.",
  accountsHeading: "Kayıtlı Hesaplar",
  noAccounts: "Henüz kayıtlı hesap yok. Aşağıdan ilkini ekleyin.",
  newAccount: "+ Yeni hesap",
  keyTip: "Şifre keychain'de",
  activeMark: "otomatik giriş",
  activeTip: "Açılışta ve oturum düşünce bu hesapla giriş yapılır",
  removeActiveWarning: "Bu hesap otomatik giriş hesabı: silinince otomatik giriş kapanır.",
  noneActive:
    "Otomatik giriş hesabı silindi — şu an etkin hesap yok. Otomatik giriş için bir hesabı seçip şifresini yazarak kaydedin.",
  removeTip: "Hesabı sil",
  chipTip: (username: string, doctors: string) =>
    `Kullanıcı: ${username}` + (doctors !== "" ? ` · Aday: ${doctors}` : ""),
  editHeading: "Hesabı Düzenle",
  newHeading: "Yeni Hesap",
  usernameLabel: "Kullanıcı adı",
  usernamePlaceholder: "HBYS kullanıcı adı",
  passwordLabel: "Şifre",
  passwordStored: "Kayıtlı — değiştirmek için yazın",
  passwordRequired: "(otomatik girişte zorunlu)",
  doctorsLabel: "Aday Doktorlar (öncelik sırası)",
  doctorsHint:
    "İlk uygun aday seçilir, izinli/yetkisiz olan atlanıp sıradakine geçilir. Asistan girişleri için, uzmanlarda gerekmez.",
  doctorPlaceholder: "Ad Soyad — Ekle'ye basın",
  addDoctor: "Ekle",
  moveUp: "Yukarı taşı",
  moveDown: "Aşağı taşı",
  removeDoctor: "Adayı çıkar",
  save: "Hesabı Kaydet",
  update: "Güncelle",
  saving: "Kaydediliyor...",
  usernameRequired: "Kullanıcı adı gerekli",
  removeQuestion: (username: string) => `"${username}" hesabı silinsin mi? Kayıtlı şifre de silinir.`,
  removeConfirm: "Sil",
  removeCancel: "İptal",
  chooseFirst: "Önce bir hesap seçin veya yeni hesap ekleyip kaydedin.",
  passwordNeeded: "Otomatik giriş için şifre gerekli. Formdan girin ve 'Hesabı Kaydet' diyerek keychain'e yazın.",
  connectActive: "Oturum aktif",
  connectAwaiting: "Giriş bekleniyor...",
  connectConnecting: "Bağlanılıyor...",
  connectNow: "Şimdi Bağlan",
  connectEngineWait: "Engine bekleniyor...",
  connectTip: "Önce silent giriş denenir; başarısızsa elden devam edebilirsiniz",
  connectTipNoPassword: "Bir hesap seçin ve şifre kaydedin",
  listFailed: "[nobet] accounts list failed:",
  keychainFailed: "[nobet] keychain read failed:",
} as const;

export function emptyForm(): AccountForm {
  return {
    username: "",
    password: "",
    birimAdi: "",
    candidateDoctors: [],
    doctorInput: "",
    organizasyonId: DEFAULT_ORGANIZASYON_ID,
  };
}

export function formFrom(a: HbysAccountItem): AccountForm {
  return {
    username: a.username,
    password: "",
    birimAdi: a.birimAdi ?? "",
    candidateDoctors: Array.isArray(a.candidateDoctors) ? [...a.candidateDoctors] : [],
    doctorInput: "",
    organizasyonId: typeof a.organizasyonId === "number" ? a.organizasyonId : DEFAULT_ORGANIZASYON_ID,
  };
}

/** The organisation number to send: 2 for 0, empty or anything that is not a number. */
export function organizasyonOf(v: number | "" | null | undefined): number {
  return typeof v === "number" && Number.isFinite(v) && v !== 0 ? v : DEFAULT_ORGANIZASYON_ID;
}

/** A password counts as typed when it holds more than spaces; it is then used exactly as typed. */
export const typed = (password: string): boolean => password.trim() !== "";

export const cleanDoctors = (list: readonly string[]): string[] => list.map((d) => d.trim()).filter((d) => d !== "");

export type SaveArgs = { account: HbysAccountRecord; password: string | null };

/** The arguments of `hbys_accounts_save`, or the refusal of an empty user name. */
export function saveArgs(
  form: AccountForm,
  ownerUserId: string | null,
): { ok: true; args: SaveArgs } | { ok: false; error: string } {
  const username = form.username.trim();
  if (username === "") return { ok: false, error: N.usernameRequired };
  return {
    ok: true,
    args: {
      account: {
        username,
        birimAdi: form.birimAdi.trim(),
        candidateDoctors: cleanDoctors(form.candidateDoctors),
        organizasyonId: organizasyonOf(form.organizasyonId),
        ownerUserId,
      },
      password: typed(form.password) ? form.password : null,
    },
  };
}

/** Adding a typed doctor: an empty name does nothing, a listed one (Turkish case rules) only
 *  empties the input, any other is appended. */
export function addCandidateDoctor(list: readonly string[], input: string): { list: string[]; input: string } {
  const name = input.trim();
  if (name === "") return { list: [...list], input };
  const key = trUpper(name);
  if (list.some((d) => trUpper(d.trim()) === key)) return { list: [...list], input: "" };
  return { list: [...list, name], input: "" };
}

export function moveDoctor(list: readonly string[], index: number, by: -1 | 1): string[] {
  const other = index + by;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return [...list];
  const out = [...list];
  [out[index], out[other]] = [out[other], out[index]];
  return out;
}

export function removeCandidateDoctor(list: readonly string[], index: number): string[] {
  return list.filter((_, i) => i !== index);
}

/** The chip's doctor text: the first name, with " +N" for the others. */
export function doctorsText(list: readonly string[] | undefined): string {
  if (!list || list.length === 0) return "";
  return list.length === 1 ? list[0] : `${list[0]} +${list.length - 1}`;
}

/** What "Şimdi Bağlan" does. */
export type ConnectPlan =
  | { kind: "error"; text: string }
  | { kind: "attach"; login: SilentLogin; password?: string }
  /** The stored password may do: ask the native side whose password is the active one. */
  | { kind: "ask-keychain"; login: SilentLogin };

function loginOf(selected: HbysAccountItem, form: AccountForm): SilentLogin {
  const login: SilentLogin = { username: selected.username };
  const doctors = cleanDoctors(form.candidateDoctors);
  if (doctors.length > 0) login.candidateDoctors = doctors;
  login.organizasyonId = organizasyonOf(form.organizasyonId);
  return login;
}

export function connectPlan(selected: HbysAccountItem | null, form: AccountForm): ConnectPlan {
  if (!selected) return { kind: "error", text: N.chooseFirst };
  const login = loginOf(selected, form);
  if (typed(form.password)) return { kind: "attach", login, password: form.password };
  if (selected.hasSavedPassword) return { kind: "ask-keychain", login };
  return { kind: "error", text: N.passwordNeeded };
}

/** The keychain's answer decides: only the selected account's own stored password will do. */
export function afterKeychain(plan: { login: SilentLogin }, activeName: string | null): ConnectPlan {
  return activeName === plan.login.username
    ? { kind: "attach", login: plan.login }
    : { kind: "error", text: N.passwordNeeded };
}

export function passwordAtHand(selected: HbysAccountItem | null, form: AccountForm): boolean {
  return selected !== null && (typed(form.password) || selected.hasSavedPassword);
}

export function connectButton(s: {
  connected: boolean;
  awaiting: boolean;
  connecting: boolean;
  sidecarReady: boolean;
  passwordAtHand: boolean;
}): { label: string; disabled: boolean; tip: string } {
  const label = s.connected
    ? N.connectActive
    : s.awaiting
      ? N.connectAwaiting
      : s.connecting
        ? N.connectConnecting
        : s.sidecarReady
          ? N.connectNow
          : N.connectEngineWait;
  return {
    label,
    disabled: s.connecting || !s.sidecarReady || s.connected || !s.passwordAtHand,
    tip: s.passwordAtHand ? N.connectTip : N.connectTipNoPassword,
  };
}

export function saveButton(saving: boolean, selected: boolean, username: string): { label: string; disabled: boolean } {
  return {
    label: saving ? N.saving : selected ? N.update : N.save,
    disabled: saving || username.trim() === "",
  };
}
