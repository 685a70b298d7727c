// The HBYS session kept open by the engine: opening it (silently with stored credentials, by hand
// in the engine's browser, or for a target address with a login the user confirms), authorising,
// checking and closing it. Each operation is one engine request, made through the session gate
// (session_gate.hpp) for the doctor it was asked for.
//
// A password read from the keychain goes only into the engine payload; it is never logged (the
// engine bridge logs no payloads) and the local copies are wiped once the request is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "services/engine/engine_protocol.hpp"
#include "services/hbys/session_gate.hpp"
#include "util/json.hpp"

namespace nuvak {

class SecretStore;
class SidecarService;
struct SidecarMessage;

namespace hbys {

namespace text {
inline constexpr std::string_view kNoHbysUrl =
    "HBYS URL ayarlanmamış. Önce ayarlardan HBYS adresini girin.";
inline constexpr std::string_view kEmptyTarget = "Hedef adres boş olamaz.";
inline constexpr std::string_view kNoSavedPassword = "Şifre keychain'de yok: ";
inline constexpr std::string_view kKeyringRead = "keyring read: ";
inline constexpr std::string_view kNoAccount = "HBYS isteği bir hesap adı taşımıyor.";
inline constexpr std::string_view kAccountClosing =
    "Önceki hekimin bu HBYS hesabındaki oturumu henüz kapanmadı; giriş yapın ya da biraz sonra "
    "yeniden deneyin.";
}  // namespace text

namespace code {
inline constexpr std::string_view kUnknown = "UNKNOWN";
inline constexpr std::string_view kSidecarNotReady = "SIDECAR_NOT_READY";
inline constexpr std::string_view kNoAccount = "NO_ACCOUNT";
inline constexpr std::string_view kAccountClosing = "ACCOUNT_CLOSING";
}  // namespace code

inline constexpr std::string_view kUserConfirm = "user-confirm";

// Credentials of a silent login. In the engine payload `username` and `password` are always
// present; `candidateDoctors` and `organizasyonId` only when they have a value.
struct SilentLoginPayload {
    static constexpr std::string_view kRecordName = "SilentLoginPayload";  // in the command table
    std::string username;
    std::optional<std::string> password;
    std::optional<std::vector<std::string>> candidateDoctors;
    std::optional<std::uint32_t> organizasyonId;

    static std::expected<SilentLoginPayload, std::string> from_json(const json& value);
};

// The answer of the two opening commands: always all three keys.
struct AuthResult {
    bool success = false;
    std::optional<std::string> error;
    std::optional<std::string> code;

    static AuthResult failure(std::string error, std::string_view code);
    // An engine reply: `success` only when it is the boolean true; `error` and `code` only when
    // they are texts; anything but an object is a plain failure.
    static AuthResult from_reply(const ordered_json& reply);
    ordered_json to_json() const;
    bool operator==(const AuthResult&) const = default;
};

// The `silentLogin` member of a session.attach payload.
ordered_json silent_login_json(const SilentLoginPayload& login, const std::string& password);

// What the session operations reach: the engine bridge, the keychain and a runtime whose
// blocking pool takes the keychain reads, the gate every request naming an account passes, and
// the doctor the request was asked for (with their scope). There is no way around the gate: a
// request without one is not sent.
struct SessionDeps {
    std::shared_ptr<SidecarService> sidecar;
    std::shared_ptr<SecretStore> secrets;
    Runtime* runtime = nullptr;
    std::shared_ptr<SessionGate> gate;
    doctor::Binding doctor;
};

// The refusal of a request whose doctor changed before it could be sent or answered.
SidecarError doctor_changed_error();
bool is_doctor_changed(const SidecarError& error);
// The refusal of a request that names no account.
SidecarError no_account_error();

// One engine request that names an account, through the gate for the doctor in `deps`; the
// account is the payload's own "accountId" (a request naming none is refused with code
// NO_ACCOUNT and never sent). It races the end of the doctor's scope: from then on it answers
// doctor_changed_error() at once, whatever the engine does. Its line is queued before that end's
// closes, which end a session or recording it opens; a capture it answers with is kept as the
// doctor's (discarded at the end of their scope), or discarded when it comes after that end.
Task<std::expected<ordered_json, SidecarError>> ask_for_doctor(
    SessionDeps deps, std::string type, ordered_json payload,
    std::optional<std::chrono::milliseconds> timeout);

// Opens the session at the configured HBYS address (sent as stored, untrimmed). A silent login
// without a password takes the doctor's own saved password of an account of the doctor's list;
// any other is refused before the engine is asked.
Task<AuthResult> attach(SessionDeps deps, std::string account_id, std::string hbys_url,
                        std::optional<SilentLoginPayload> silent_login);

// Opens a session at `url` whose login the user confirms with authorize().
Task<AuthResult> attach_target(SessionDeps deps, std::string account_id, std::string url,
                               std::optional<std::string> success_selector);

// True only when the engine answers exactly the JSON value true; the Turkish text of
// doctor::kDoctorChanged when the doctor changed meanwhile.
Task<std::expected<bool, std::string>> authorize(SessionDeps deps, std::string account_id);
Task<std::expected<bool, std::string>> check_session(SessionDeps deps, std::string account_id);
// Asks the engine to close the doctor's session; the outcome is ignored.
Task<void> logout(SessionDeps deps, std::string account_id);

// A login page the engine's browser could not show: a "session.status" event waiting for the
// user with `browserOpened` false and an http(s) `loginUrl`. Answers the terminal line that tells
// the doctor where to open it, once per page (`last_url` remembers the page told last), else
// nothing.
std::optional<std::string> login_page_line(const SidecarMessage& event, std::string& last_url);

// Writes login_page_line() for every such event to `fd` (the terminal). Written as it is, past the
// log's redaction, which takes a port for a number to hide and so would make the address useless;
// the address carries a one-time login ticket, never a password.
void tell_login_pages_without_browser(SidecarService& sidecar, int fd);

}  // namespace hbys
}  // namespace nuvak
