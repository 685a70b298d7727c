// The strength rules of a new cloud account password (registration and the forced change).

export const MIN_PASSWORD_LENGTH = 10;
export const STRENGTH_LABELS = ["çok zayıf", "zayıf", "orta", "güçlü", "çok güçlü"] as const;

export const PASSWORD_ISSUES = {
  tooShort: (n: number) => `En az ${n} karakter olmalı`,
  common: "Çok yaygın bir parola — tahmin edilmesi kolay",
  oneChar: "Tek karakterin tekrarı — çok zayıf",
  containsEmail: "E-postanızı içermemeli",
} as const;

// Very common passwords, compared lower-cased: digit runs, keyboard rows and the words for
// "password" with short suffixes.
const DENY_LIST = new Set([
  "12345678",
  "123456789",
  "1234567890",
  "87654321",
  "11111111",
  "00000000",
  "qwertyuiop",
  "qwertyui",
  "asdfghjkl",
  "1q2w3e4r5t",
  "password",
  "password1",
  "password123",
  "parola",
  "parola123",
  "sifre123",
  "şifre123",
]);

export interface PasswordEvaluation {
  issues: string[];
  score: number;
  label: (typeof STRENGTH_LABELS)[number];
  acceptable: boolean;
}

const CLASSES = [/[a-zçğıöşü]/u, /[A-ZÇĞİÖŞÜ]/u, /[0-9]/u, /[^a-zçğıöşüA-ZÇĞİÖŞÜ0-9]/u];

export function evaluate_password(pw: string, email: string): PasswordEvaluation {
  const issues: string[] = [];
  const lower = pw.toLowerCase();
  if (pw.length < MIN_PASSWORD_LENGTH) issues.push(PASSWORD_ISSUES.tooShort(MIN_PASSWORD_LENGTH));
  if (DENY_LIST.has(lower)) issues.push(PASSWORD_ISSUES.common);
  if (pw !== "" && /^(.)\1*$/u.test(pw)) issues.push(PASSWORD_ISSUES.oneChar);
  const local = (email.split("@")[0] ?? "").toLowerCase();
  if (local.length >= 3 && lower.includes(local)) issues.push(PASSWORD_ISSUES.containsEmail);

  const classes = CLASSES.filter((re) => re.test(pw)).length;
  let score = 0;
  if (pw.length >= 8) score++;
  if (pw.length >= 12) score++;
  if (classes >= 2) score++;
  if (pw.length >= 16 || classes >= 3) score++;
  if (issues.length > 0) score = Math.min(score, 1);
  score = Math.max(0, Math.min(4, score));
  return { issues, score, label: STRENGTH_LABELS[score], acceptable: issues.length === 0 };
}
