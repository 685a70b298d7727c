// The cloud client's error type, the error classes the callers act on and the texts the screens
// show.
export interface CloudErrorPayload {
  code: string;
  message: string;
  details?: Record<string, unknown>;
}

export class CloudHttpError extends Error {
  override name = "CloudHttpError";
  constructor(
    public readonly status: number,
    public readonly payload: CloudErrorPayload,
    public readonly bodyParsed: boolean,
  ) {
    super(payload.message);
  }
}

/** A server answer without the fields the client needs: treated like a failed connection, so
 *  the session is kept and tried again. */
export class MalformedAnswerError extends Error {
  override name = "MalformedAnswerError";
}

/** A native token-store failure ({kind, message}). */
export interface TokenStoreError {
  kind: "keyringUnavailable" | "unreadable" | "io";
  message: string;
}

const TOKEN_STORE_KINDS = new Set(["keyringUnavailable", "unreadable", "io"]);
const CLIENT_PROTOCOL_CODES = new Set(["UNSUPPORTED_MEDIA_TYPE", "PAYLOAD_TOO_LARGE"]);
const NETWORK_PATTERNS = ["load failed", "failed to fetch", "fetch failed", "networkerror", "network error"];
const NETWORK_CLASS_PATTERNS = [...NETWORK_PATTERNS, "econnrefused", "aborted", "timeout"];

export const TEXT_UNREACHABLE =
  "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin veya Nuvak sunucusu erişilemez olabilir.";
export const TEXT_TIMEOUT = "Bağlantı zaman aşımına uğradı. Tekrar deneyin.";
export const TEXT_CORS = "Sunucu bağlantı izni hatası (CORS). Nuvak ekibine bildirin.";
export const TEXT_UNKNOWN = "Bilinmeyen hata.";
/** The system keychain that seals the stored session and the keys cannot be reached (the key
 *  screen's title; the session store's sign-in error starts with it). */
export const TEXT_KEYRING_UNAVAILABLE = "Sistem anahtar deposuna erişilemiyor";

const CODE_TEXTS: Record<string, string> = {
  INVALID_CREDENTIALS: "Email veya parola hatalı.",
  EMAIL_TAKEN: "Bu email zaten kayıtlı.",
  EMAIL_NOT_FOUND: "Bu email kayıtlı değil.",
  TOKEN_EXPIRED: "Oturumunuz sona erdi, tekrar giriş yapın.",
  TOKEN_INVALID: "Oturumunuz sona erdi, tekrar giriş yapın.",
  KVKK_REQUIRED: "KVKK aydınlatma metnini onaylamanız gerekli.",
  PASSWORD_WEAK: "Parola en az 8 karakter olmalı.",
  RATE_LIMITED: "Çok fazla deneme. Lütfen biraz bekleyin.",
  INSUFFICIENT_FUNDS: "Bakiyeniz yetersiz.",
  USER_SUSPENDED: "Hesabınız askıya alındı. Nuvak ekibine ulaşın.",
  USER_DELETED: "Bu hesap silinmiş.",
  MUST_CHANGE_PASSWORD: "Geçici parola — devam etmek için yeni parola belirleyin.",
  NOT_FOUND: "Kayıt bulunamadı.",
  ADMIN_REQUIRED: "Bu işlem için yönetici yetkisi gerekli.",
};

export function isTokenStoreError(e: unknown): e is TokenStoreError {
  return typeof e === "object" && e !== null && TOKEN_STORE_KINDS.has((e as { kind?: unknown }).kind as string);
}

export function isClientProtocol(e: unknown): boolean {
  return e instanceof CloudHttpError && e.bodyParsed && CLIENT_PROTOCOL_CODES.has(e.payload.code);
}

export function is_session_rejection(e: unknown): boolean {
  if (!(e instanceof CloudHttpError)) return false;
  if (e.status === 401) return true;
  return (
    e.bodyParsed &&
    e.status >= 400 &&
    e.status <= 499 &&
    e.status !== 408 &&
    e.status !== 429 &&
    !CLIENT_PROTOCOL_CODES.has(e.payload.code)
  );
}

export function isServerSide(e: unknown): boolean {
  return e instanceof CloudHttpError && !is_session_rejection(e);
}

function messageOf(e: unknown): string | null {
  return e instanceof Error ? e.message.toLowerCase() : null;
}

export function isNetworkError(e: unknown): boolean {
  if (e instanceof MalformedAnswerError) return true;
  const m = e instanceof CloudHttpError ? null : messageOf(e);
  return m !== null && NETWORK_CLASS_PATTERNS.some((p) => m.includes(p));
}

/** The short class text that log lines carry. */
export function error_class(e: unknown): string {
  if (e instanceof CloudHttpError) return `sunucu HTTP ${e.status} ${e.payload.code}`;
  if (isTokenStoreError(e)) return `token deposu ${e.kind}`;
  if (isNetworkError(e)) return "ağ";
  return "bilinmeyen";
}

/** The Turkish text a screen shows for a failure. */
export function cloud_error_message(e: unknown): string {
  if (e instanceof CloudHttpError) {
    const code = e.payload.code;
    // The server's message is outside text: used only when it is a text at all.
    const message = typeof e.payload.message === "string" && e.payload.message ? e.payload.message : null;
    if (code === "VALIDATION") return message ?? "Eksik veya hatalı alan.";
    // Own keys only: codes such as "constructor" name nothing here.
    if (Object.hasOwn(CODE_TEXTS, code)) return CODE_TEXTS[code];
    return message ?? `Sunucu hatası (${e.status}).`;
  }
  // A native token-store failure is an object, not an Error: its own message says what happened.
  if (isTokenStoreError(e) && typeof e.message === "string") return e.message;
  if (e instanceof Error) {
    const m = e.message.toLowerCase();
    if (NETWORK_PATTERNS.some((p) => m.includes(p))) return TEXT_UNREACHABLE;
    if (m.includes("aborted") || m.includes("timeout")) return TEXT_TIMEOUT;
    if (m.includes("cors")) return TEXT_CORS;
    return e.message;
  }
  return TEXT_UNKNOWN;
}
