// The registration form's checks and the object it sends.
import type { RegisterData } from "../cloud/sessionStore";
import { evaluate_password } from "./password";

export interface Workplace {
  orgId: string;
  unitId?: string;
}

export interface RegisterForm {
  firstName: string;
  lastName: string;
  email: string;
  phoneNumber: string;
  password: string;
  password2: string;
  inviteCode: string;
  kvkk: boolean;
  workplace: Workplace | null;
}

export const REGISTER_TEXT = {
  mismatch: "Parolalar eşleşmiyor.",
  consent: "KVKK aydınlatma metnini onaylayın.",
  phone: "Geçerli bir telefon numarası girin (en az 10 rakam).",
} as const;

/** The first failing check, in the form's order, or null. */
export function registerCheck(f: RegisterForm): string | null {
  if (f.password !== f.password2) return REGISTER_TEXT.mismatch;
  const pw = evaluate_password(f.password, f.email);
  if (!pw.acceptable) return pw.issues.join(". ");
  if (!f.kvkk) return REGISTER_TEXT.consent;
  if (f.phoneNumber.replace(/\D/g, "").length < 10) return REGISTER_TEXT.phone;
  return null;
}

/** Names and e-mail go as typed; only the phone and the invite code are trimmed. */
export function registrationObject(f: RegisterForm): RegisterData {
  const data: RegisterData = {
    firstName: f.firstName,
    lastName: f.lastName,
    email: f.email,
    phoneNumber: f.phoneNumber.trim(),
    password: f.password,
    kvkkAccepted: true,
  };
  const code = f.inviteCode.trim().toUpperCase();
  if (code) data.inviteCode = code;
  if (f.workplace)
    data.workplace = f.workplace.unitId
      ? { orgId: f.workplace.orgId, unitId: f.workplace.unitId }
      : { orgId: f.workplace.orgId };
  return data;
}

/** Units of one institution whose name contains the search text, Turkish case rules, at most 60. */
export function matchUnits<U extends { orgId: string; name: string }>(units: U[], orgId: string, search: string): U[] {
  const want = search.trim().toLocaleLowerCase("tr-TR");
  return units.filter((u) => u.orgId === orgId && u.name.toLocaleLowerCase("tr-TR").includes(want)).slice(0, 60);
}
