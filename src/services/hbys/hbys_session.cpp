#include "services/hbys/hbys_session.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/keys/crypto.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak::hbys {

namespace {

constexpr std::chrono::milliseconds kSessionRequestTimeout{300000};

// The sessions the engine may hold for us. Process-wide like the engine itself; the lock is held
// only while the list is copied or changed.
std::mutex g_opened_mutex;
std::vector<std::string> g_opened;
// The sessions of a doctor who left, held until their close has been answered.
std::map<std::string, std::shared_ptr<AsyncMutex>> g_closing;

void note_opened(const std::string& account_id) {
    std::lock_guard lock(g_opened_mutex);
    if (std::ranges::find(g_opened, account_id) == g_opened.end()) g_opened.push_back(account_id);
}

void note_closed(const std::string& account_id) {
    std::lock_guard lock(g_opened_mutex);
    std::erase(g_opened, account_id);
}

Task<std::expected<ordered_json, SidecarError>> ask(
    std::shared_ptr<SidecarService> sidecar, std::string type, ordered_json payload,
    std::optional<std::chrono::milliseconds> timeout) {
    if (!sidecar) co_return std::unexpected(SidecarError::not_running());
    co_return co_await send_engine_request(std::move(sidecar), std::move(type), std::move(payload),
                                           timeout);
}

AuthResult outcome_of(const std::expected<ordered_json, SidecarError>& reply) {
    if (!reply)
        return AuthResult::failure(format_sidecar_error(reply.error()), code::kSidecarNotReady);
    return AuthResult::from_reply(*reply);
}

Task<bool> ask_yes(std::shared_ptr<SidecarService> sidecar, std::string type,
                   std::string account_id) {
    co_await after_close(account_id);
    ordered_json payload{{"accountId", std::move(account_id)}};
    auto reply = co_await ask(std::move(sidecar), std::move(type), std::move(payload),
                              kSessionRequestTimeout);
    co_return reply && reply->is_boolean() && reply->get<bool>();
}

}  // namespace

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

    co_await after_close(account_id);
    note_opened(account_id);
    ordered_json payload{{"accountId", std::move(account_id)}, {"url", std::move(hbys_url)}};
    if (silent_login) {
        std::string password;
        if (silent_login->password && !silent_login->password->empty()) {
            password = std::move(*silent_login->password);
        } else {
            auto secrets = deps.secrets;
            auto user = silent_login->username;
            if (!secrets || !deps.runtime)
                co_return AuthResult::failure(
                    std::string(text::kKeyringRead) + KeychainError::other("no keychain").display(),
                    code::kUnknown);
            // The keychain may wait for a permission window: never on a task thread.
            auto read_password = [secrets, user] { return secrets->get_password(kService, user); };
            auto read = co_await deps.runtime->blocking(read_password);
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

    // Coroutine arguments are passed as named values: GCC 12 destroys temporaries twice.
    std::string type = "session.attach";
    std::optional<std::chrono::milliseconds> no_timeout;
    auto reply =
        co_await ask(std::move(deps.sidecar), std::move(type), std::move(payload), no_timeout);
    co_return outcome_of(reply);
}

Task<AuthResult> attach_target(std::shared_ptr<SidecarService> sidecar, std::string account_id,
                               std::string url, std::optional<std::string> success_selector) {
    if (util::trim(url).empty())
        co_return AuthResult::failure(std::string(text::kEmptyTarget), code::kUnknown);
    co_await after_close(account_id);
    note_opened(account_id);
    ordered_json payload{{"accountId", std::move(account_id)},
                         {"url", std::move(url)},
                         {"loginDetection", kUserConfirm}};
    if (success_selector) payload["successSelector"] = std::move(*success_selector);
    std::string type = "session.attach";
    std::optional<std::chrono::milliseconds> no_timeout;
    auto reply = co_await ask(std::move(sidecar), std::move(type), std::move(payload), no_timeout);
    co_return outcome_of(reply);
}

Task<bool> authorize(std::shared_ptr<SidecarService> sidecar, std::string account_id) {
    std::string type = "session.authorize";
    co_return co_await ask_yes(std::move(sidecar), std::move(type), std::move(account_id));
}

Task<bool> check_session(std::shared_ptr<SidecarService> sidecar, std::string account_id) {
    std::string type = "session.check";
    co_return co_await ask_yes(std::move(sidecar), std::move(type), std::move(account_id));
}

Task<void> send_close(std::shared_ptr<SidecarService> sidecar, std::string account_id) {
    ordered_json payload{{"accountId", std::move(account_id)}};
    std::string type = "session.close";
    (void)co_await ask(std::move(sidecar), std::move(type), std::move(payload),
                       kSessionRequestTimeout);
}

Task<void> logout(std::shared_ptr<SidecarService> sidecar, std::string account_id) {
    note_closed(account_id);
    co_await send_close(std::move(sidecar), std::move(account_id));
}

std::vector<std::string> opened_sessions() {
    std::lock_guard lock(g_opened_mutex);
    return g_opened;
}

LeavingSessions::~LeavingSessions() {
    if (!closing_) return;
    {
        std::lock_guard lock(g_opened_mutex);
        for (const auto& id : account_ids_)
            if (auto it = g_closing.find(id); it != g_closing.end() && it->second == closing_)
                g_closing.erase(it);
    }
    held_.release();
}

LeavingSessions take_opened_sessions() {
    LeavingSessions leaving;
    std::lock_guard lock(g_opened_mutex);
    leaving.account_ids_ = std::exchange(g_opened, {});
    if (leaving.account_ids_.empty()) return leaving;
    leaving.closing_ = std::make_shared<AsyncMutex>();
    leaving.held_ = leaving.closing_->try_lock();  // new, so free
    for (const auto& id : leaving.account_ids_) g_closing[id] = leaving.closing_;
    return leaving;
}

Task<void> close_sessions(std::shared_ptr<SidecarService> sidecar, LeavingSessions leaving) {
    for (const auto& account_id : leaving.account_ids()) co_await send_close(sidecar, account_id);
}

Task<void> after_close(std::string account_id) {
    std::shared_ptr<AsyncMutex> closing;
    {
        std::lock_guard lock(g_opened_mutex);
        if (auto it = g_closing.find(account_id); it != g_closing.end()) closing = it->second;
    }
    if (closing) (void)co_await closing->lock();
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
