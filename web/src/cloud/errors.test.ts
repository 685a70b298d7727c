import { describe, expect, it } from "vitest";
import {
  CloudHttpError,
  MalformedAnswerError,
  cloud_error_message,
  error_class,
  isClientProtocol,
  is_session_rejection,
} from "./errors";

const http = (status: number, code: string, message = "", parsed = true) =>
  new CloudHttpError(status, { code, message }, parsed);

describe("error classes", () => {
  it.each([
    [http(401, "INTERNAL", "HTTP 401", false), true, false, "sunucu HTTP 401 INTERNAL"],
    [http(400, "VALIDATION"), true, false, "sunucu HTTP 400 VALIDATION"],
    [http(404, "NOT_FOUND"), true, false, "sunucu HTTP 404 NOT_FOUND"],
    [http(404, "INTERNAL", "HTTP 404", false), false, false, "sunucu HTTP 404 INTERNAL"],
    [http(408, "TIMEOUT"), false, false, "sunucu HTTP 408 TIMEOUT"],
    [http(429, "RATE_LIMITED"), false, false, "sunucu HTTP 429 RATE_LIMITED"],
    [http(415, "UNSUPPORTED_MEDIA_TYPE"), false, true, "sunucu HTTP 415 UNSUPPORTED_MEDIA_TYPE"],
    [http(413, "PAYLOAD_TOO_LARGE"), false, true, "sunucu HTTP 413 PAYLOAD_TOO_LARGE"],
    [http(503, "X"), false, false, "sunucu HTTP 503 X"],
    [new TypeError("Failed to fetch"), false, false, "ağ"],
    [new Error("connect ECONNREFUSED 127.0.0.1:1"), false, false, "ağ"],
    [{ kind: "io", message: "oturum dosyası G/Ç hatası: x" }, false, false, "token deposu io"],
    [new Error("başka"), false, false, "bilinmeyen"],
    [new MalformedAnswerError("eksik yanıt"), false, false, "ağ"],
  ])("%o", (err, rejection, protocol, cls) => {
    expect(is_session_rejection(err)).toBe(rejection);
    expect(isClientProtocol(err)).toBe(protocol);
    expect(error_class(err)).toBe(cls);
  });
});

describe("messages", () => {
  it.each([
    [http(401, "INVALID_CREDENTIALS", "x"), "Email veya parola hatalı."],
    [http(409, "EMAIL_TAKEN"), "Bu email zaten kayıtlı."],
    [http(404, "EMAIL_NOT_FOUND"), "Bu email kayıtlı değil."],
    [http(401, "TOKEN_EXPIRED"), "Oturumunuz sona erdi, tekrar giriş yapın."],
    [http(401, "TOKEN_INVALID"), "Oturumunuz sona erdi, tekrar giriş yapın."],
    [http(400, "KVKK_REQUIRED"), "KVKK aydınlatma metnini onaylamanız gerekli."],
    [http(400, "PASSWORD_WEAK"), "Parola en az 8 karakter olmalı."],
    [http(429, "RATE_LIMITED"), "Çok fazla deneme. Lütfen biraz bekleyin."],
    [http(400, "VALIDATION", "Eksik alan: email"), "Eksik alan: email"],
    [http(400, "VALIDATION", ""), "Eksik veya hatalı alan."],
    [http(400, "INSUFFICIENT_FUNDS"), "Bakiyeniz yetersiz."],
    [http(403, "USER_SUSPENDED"), "Hesabınız askıya alındı. Nuvak ekibine ulaşın."],
    [http(403, "USER_DELETED"), "Bu hesap silinmiş."],
    [http(403, "MUST_CHANGE_PASSWORD"), "Geçici parola — devam etmek için yeni parola belirleyin."],
    [http(404, "NOT_FOUND"), "Kayıt bulunamadı."],
    [http(403, "ADMIN_REQUIRED"), "Bu işlem için yönetici yetkisi gerekli."],
    [http(418, "TEAPOT", "Çaydanlık"), "Çaydanlık"],
    [http(400, "constructor", "Kurucu"), "Kurucu"],
    [http(400, "toString", ""), "Sunucu hatası (400)."],
    [http(400, "__proto__"), "Sunucu hatası (400)."],
    [
      new CloudHttpError(400, { code: "VALIDATION", message: { alan: "email" } as unknown as string }, true),
      "Eksik veya hatalı alan.",
    ],
    [new CloudHttpError(500, { code: "X", message: 42 as unknown as string }, true), "Sunucu hatası (500)."],
    [http(502, "X", ""), "Sunucu hatası (502)."],
    [http(500, "INTERNAL", "HTTP 500", false), "HTTP 500"],
    [
      new TypeError("FAILED TO FETCH"),
      "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin veya Nuvak sunucusu erişilemez olabilir.",
    ],
    [
      new TypeError("Load failed"),
      "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin veya Nuvak sunucusu erişilemez olabilir.",
    ],
    [new Error("timeout: GET /me"), "Bağlantı zaman aşımına uğradı. Tekrar deneyin."],
    [new Error("The operation was aborted"), "Bağlantı zaman aşımına uğradı. Tekrar deneyin."],
    [new Error("CORS refused"), "Sunucu bağlantı izni hatası (CORS). Nuvak ekibine bildirin."],
    [new Error("connect econnrefused"), "connect econnrefused"],
    [{ kind: "io", message: "oturum dosyası G/Ç hatası: EIO" }, "oturum dosyası G/Ç hatası: EIO"],
    ["metin", "Bilinmeyen hata."],
    [null, "Bilinmeyen hata."],
  ])("%o", (err, text) => {
    expect(cloud_error_message(err)).toBe(text);
  });
});
