#include "services/hbys/hbys_session.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "core/doctor_scope.hpp"
#include "platform/keychain.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/hbys/saved_secret.hpp"
#include "services/keys/crypto.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak::hbys {

namespace {

constexpr std::chrono::milliseconds kSessionRequestTimeout{300000};

AuthResult outcome_of(const std::expected<ordered_json, SidecarError>& reply) {
    if (!reply) {
        if (is_doctor_changed(reply.error()))
            return AuthResult::failure(std::string(doctor::kDoctorChanged), code::kDoctorChanged);
        return AuthResult::failure(format_sidecar_error(reply.error()), code::kSidecarNotReady);
    }
    return AuthResult::from_reply(*reply);
}

// Whether an engine answer says a session is open now.
bool opened_by(const ordered_json& reply) {
    if (reply.is_boolean()) return reply.get<bool>();
    if (!reply.is_object()) return false;
    auto s = reply.find("success");
    return s != reply.end() && s->is_boolean() && s->get<bool>();
}

using ReplySlot =
    asio::experimental::concurrent_channel<void(boost::system::error_code, EngineReply)>;

Task<std::expected<bool, std::string>> ask_yes(SessionDeps deps, std::string type,
                                               std::string account_id) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    ordered_json payload{{"accountId", std::move(account_id)}};
    std::optional<std::chrono::milliseconds> timeout = kSessionRequestTimeout;
    auto reply =
        co_await ask_for_doctor(std::move(deps), std::move(type), std::move(payload), timeout);
    if (!reply && is_doctor_changed(reply.error()))
        co_return std::unexpected(std::string(doctor::kDoctorChanged));
    co_return reply && reply->is_boolean() && reply->get<bool>();
}

// The capture a guided capture's stop or status answers with, if any.
std::optional<std::string> capture_named(const ordered_json& reply) {
    const ordered_json* holder = &reply;
    if (reply.is_object())
        if (auto o = reply.find("lastOutcome"); o != reply.end() && o->is_object()) holder = &*o;
    if (!holder->is_object()) return std::nullopt;
    auto id = holder->find("captureId");
    if (id == holder->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace

SidecarError doctor_changed_error() {
    return SidecarError::remote(std::string(code::kDoctorChanged),
                                std::string(doctor::kDoctorChanged));
}

bool is_doctor_changed(const SidecarError& error) {
    return error.kind == SidecarError::Kind::Remote && error.code == code::kDoctorChanged &&
           error.message == doctor::kDoctorChanged;
}

SidecarError no_account_error() {
    return SidecarError::remote(std::string(code::kNoAccount), std::string(text::kNoAccount));
}

Task<std::expected<ordered_json, SidecarError>> ask_for_doctor(
    SessionDeps deps, std::string type, ordered_json payload,
    std::optional<std::chrono::milliseconds> timeout) {
    // Never around the gate: a request without one is not sent.
    if (!deps.gate) co_return std::unexpected(SidecarError::not_running());
    auto pass = co_await deps.gate->enter(deps.doctor, type, payload, deps.sidecar);
    if (!pass) {
        switch (pass.error()) {
            case SessionGate::Refused::no_account:
                co_return std::unexpected(no_account_error());
            case SessionGate::Refused::account_closing:
                co_return std::unexpected(SidecarError::remote(std::string(code::kAccountClosing),
                                                               std::string(text::kAccountClosing)));
            case SessionGate::Refused::doctor_changed:
                break;
        }
        co_return std::unexpected(doctor_changed_error());
    }
    if (!deps.sidecar) co_return std::unexpected(SidecarError::not_running());
    const auto scope = doctor::scope_of(deps.doctor);
    auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor, 1);
    // The answer's handler keeps the request's pass until the engine answers, whenever that is:
    // a capture it answers with is kept as its doctor's or, their scope ended, discarded, and
    // what it opened after that end is closed.
    auto held = std::make_shared<SessionGate::Pass>(std::move(*pass));
    const bool opens = opens_session(type);
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::optional<ordered_json> sent = std::move(payload);
    // Queued within the scope: the end's closes for this account follow this line, so the
    // engine ends whatever it opens.
    const bool queued = scope->while_live([&] {
        start_engine_request(deps.sidecar, type, std::move(sent), timeout,
                             [slot, held, opens](EngineReply reply) mutable {
                                 if (reply) {
                                     if (auto capture = capture_named(*reply))
                                         held->keep_capture(std::move(*capture));
                                     if (opens && opened_by(*reply)) held->close_if_left();
                                 }
                                 held.reset();
                                 (void)slot->try_send(boost::system::error_code{},
                                                      std::move(reply));
                             });
    });
    if (!queued) co_return std::unexpected(doctor_changed_error());
    // Answered at the end of the doctor's scope at the latest: a login nobody completes, a slow
    // hospital or a silent engine neither keeps the leaving doctor's call waiting nor the next
    // doctor.
    using namespace asio::experimental::awaitable_operators;
    auto raced = co_await (slot->async_receive(asio::use_awaitable) || scope->until_ended());
    if (raced.index() != 0 || scope->ended()) co_return std::unexpected(doctor_changed_error());
    co_return std::move(std::get<0>(raced));
}

std::expected<SilentLoginPayload, std::string> SilentLoginPayload::from_json(const json& value) {
    if (!value.is_object())
        return std::unexpected(util::invalid_type(value, "struct SilentLoginPayload"));
    util::ObjectReader r(value);
    SilentLoginPayload p;
    p.username = r.required<std::string>("username");
    p.password = r.optional<std::string>("password");
    p.candidateDoctors = r.optional<std::vector<std::string>>("candidateDoctors");
    p.organizasyonId = r.optional<std::uint32_t>("organizasyonId");
    if (!r.ok()) return std::unexpected(r.error());
    return p;
}

AuthResult AuthResult::failure(std::string error, std::string_view c) {
    return AuthResult{false, std::move(error), std::string(c)};
}

AuthResult AuthResult::from_reply(const ordered_json& reply) {
    AuthResult r;
    if (!reply.is_object()) return r;
    if (auto s = reply.find("success"); s != reply.end() && s->is_boolean())
        r.success = s->get<bool>();
    if (auto e = reply.find("error"); e != reply.end() && e->is_string())
        r.error = e->get<std::string>();
    if (auto c = reply.find("code"); c != reply.end() && c->is_string())
        r.code = c->get<std::string>();
    return r;
}

ordered_json AuthResult::to_json() const {
    return ordered_json{{"success", success},
                        {"error", error ? ordered_json(*error) : ordered_json(nullptr)},
                        {"code", code ? ordered_json(*code) : ordered_json(nullptr)}};
}

ordered_json silent_login_json(const SilentLoginPayload& login, const std::string& password) {
    ordered_json o{{"username", login.username}, {"password", password}};
    if (login.candidateDoctors) o["candidateDoctors"] = *login.candidateDoctors;
    if (login.organizasyonId) o["organizasyonId"] = *login.organizasyonId;
    return o;
}

Task<AuthResult> attach(SessionDeps deps, std::string account_id, std::string hbys_url,
                        std::optional<SilentLoginPayload> silent_login) {
    if (util::trim(hbys_url).empty())
        co_return AuthResult::failure(std::string(text::kNoHbysUrl), code::kUnknown);

    // The keychain is read before the gate lets the login in: a prompt that waits holds no
    // account. Its answer is checked again at the gate.
    ordered_json payload{{"accountId", account_id}, {"url", std::move(hbys_url)}};
    if (silent_login) {
        std::string password;
        if (silent_login->password && !silent_login->password->empty()) {
            password = std::move(*silent_login->password);
        } else {
            auto secrets = deps.secrets;
            auto user = silent_login->username;
            // Only a doctor's own saved password logs in: with nobody bound there is none.
            if (!deps.doctor.user)
                co_return AuthResult::failure(std::string(text::kNoSavedPassword) + user,
                                              code::kUnknown);
            auto doctor = *deps.doctor.user;
            if (!secrets || !deps.runtime)
                co_return AuthResult::failure(
                    std::string(text::kKeyringRead) + KeychainError::other("no keychain").display(),
                    code::kUnknown);
            // The keychain may wait for a permission window: never on a task thread. An account
            // the doctor's own list does not name has no saved password for them.
            auto read = co_await read_saved_secret(*deps.runtime, secrets, doctor, user);
            if (!read)
                co_return AuthResult::failure(
                    std::string(text::kKeyringRead) + read.error().display(), code::kUnknown);
            if (!*read)
                co_return AuthResult::failure(std::string(text::kNoSavedPassword) + user,
                                              code::kUnknown);
            password = std::move(**read);
        }
        payload["silentLogin"] = silent_login_json(*silent_login, password);
        crypto::wipe_string(password);
        if (silent_login->password) crypto::wipe_string(*silent_login->password);
    }

    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.attach";
    std::optional<std::chrono::milliseconds> no_timeout;
    auto reply =
        co_await ask_for_doctor(std::move(deps), std::move(type), std::move(payload), no_timeout);
    co_return outcome_of(reply);
}

Task<AuthResult> attach_target(SessionDeps deps, std::string account_id, std::string url,
                               std::optional<std::string> success_selector) {
    if (util::trim(url).empty())
        co_return AuthResult::failure(std::string(text::kEmptyTarget), code::kUnknown);
    ordered_json payload{
        {"accountId", account_id}, {"url", std::move(url)}, {"loginDetection", kUserConfirm}};
    if (success_selector) payload["successSelector"] = std::move(*success_selector);
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.attach";
    std::optional<std::chrono::milliseconds> no_timeout;
    auto reply =
        co_await ask_for_doctor(std::move(deps), std::move(type), std::move(payload), no_timeout);
    co_return outcome_of(reply);
}

Task<std::expected<bool, std::string>> authorize(SessionDeps deps, std::string account_id) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.authorize";
    co_return co_await ask_yes(std::move(deps), std::move(type), std::move(account_id));
}

Task<std::expected<bool, std::string>> check_session(SessionDeps deps, std::string account_id) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.check";
    co_return co_await ask_yes(std::move(deps), std::move(type), std::move(account_id));
}

Task<void> logout(SessionDeps deps, std::string account_id) {
    // The doctor's own close; a doctor who left has had theirs closed at the change.
    if (!deps.gate) co_return;
    ordered_json payload{{"accountId", account_id}};
    auto pass = co_await deps.gate->enter(deps.doctor, "session.close", payload, deps.sidecar);
    if (!pass) co_return;
    deps.gate->forget(deps.doctor, account_id);
    co_await send_close(deps.sidecar, std::move(account_id));
}

std::optional<std::string> login_page_line(const SidecarMessage& event, std::string& last_url) {
    constexpr std::size_t kMaxUrl = 2048;
    const auto& p = event.payload;
    if (event.type != "session.status" || !p.is_object()) return std::nullopt;
    const auto state = p.find("state");
    const auto opened = p.find("browserOpened");
    const auto url = p.find("loginUrl");
    if (state == p.end() || *state != "awaiting_user_login") return std::nullopt;
    if (opened == p.end() || *opened != false) return std::nullopt;
    if (url == p.end() || !url->is_string()) return std::nullopt;
    const auto& text = url->get_ref<const std::string&>();
    const bool web = text.starts_with("http://") || text.starts_with("https://");
    // One line of printable ASCII: nothing in it can move the cursor or start another line.
    const bool plain = std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
    if (!web || !plain || text.size() > kMaxUrl || text == last_url) return std::nullopt;
    last_url = text;
    return "HBYS girişi: tarayıcı açılamadı. Giriş sayfasını bir tarayıcıda açın: " + text + "\n";
}

void tell_login_pages_without_browser(SidecarService& sidecar, int fd) {
    struct Told {
        std::mutex mutex;
        std::string last_url;
    };
    auto told = std::make_shared<Told>();
    sidecar.on_event([told, fd](const SidecarMessage& m) {
        std::lock_guard l(told->mutex);
        if (auto line = login_page_line(m, told->last_url)) (void)util::posix::write_all(fd, *line);
    });
}

}  // namespace nuvak::hbys
