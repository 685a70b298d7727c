#include "services/consultation/reauth_watchdog.hpp"

#include <limits>

#include "core/app_handle.hpp"
#include "core/doctor.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_session.hpp"
#include "services/hbys/saved_secret.hpp"
#include "services/keys/crypto.hpp"

namespace nuvak::consultation {

namespace {

constexpr std::chrono::milliseconds kAttachTimeout{300000};

bool is_credential_refusal(const std::optional<std::string>& code) {
    return code && (*code == "AUTH_INVALID_CREDENTIALS" || *code == "AUTH_ACCOUNT_LOCKED");
}

bool is_doctor_problem(const std::optional<std::string>& code) {
    return code && (*code == "AUTH_DOCTOR_NOT_FOUND" || *code == "AUTH_ALL_DOCTORS_UNAVAILABLE");
}

AttemptOutcome failed(std::string error) {
    return AttemptOutcome{false, std::nullopt, std::move(error)};
}

AttemptOutcome outcome_of_reply(const std::expected<ordered_json, SidecarError>& reply) {
    if (!reply) return failed("session.attach: " + format_sidecar_error(reply.error()));
    const json& r = *reply;
    if (r.is_object()) {
        auto s = r.find("success");
        if (s != r.end() && s->is_boolean() && s->get<bool>()) return AttemptOutcome{true, {}, {}};
    }
    AttemptOutcome o;
    if (r.is_object()) {
        if (auto c = r.find("code"); c != r.end() && c->is_string()) o.code = c->get<std::string>();
        if (auto e = r.find("error"); e != r.end() && e->is_string())
            o.error = e->get<std::string>();
        else
            o.error = std::string(text::kAttachFailed);
    } else {
        o.error = std::string(text::kAttachFailed);
    }
    return o;
}

// Reads the doctor's own keychain entries off the task threads (a permission window may keep
// them waiting): the mark (no user name) or the password of one of the doctor's accounts.
Task<std::expected<std::optional<std::string>, KeychainError>> read_secret(
    const WatchdogDeps& deps, std::string doctor, std::optional<std::string> username) {
    if (!deps.secrets || !deps.app) co_return std::unexpected(KeychainError::other("keychain yok"));
    if (!username)
        co_return co_await hbys::read_active_account(deps.app->runtime(), deps.secrets,
                                                     std::move(doctor));
    co_return co_await hbys::read_saved_secret(deps.app->runtime(), deps.secrets, std::move(doctor),
                                               std::move(*username));
}

// The saved login to try with: the doctor's active account, its profile and its password.
struct SavedLogin {
    hbys::SilentLoginPayload login;
    std::string password;
};

// Why there is no saved login: nothing to try with (no account saved, an incomplete one), or a
// keychain that could not be read (which may answer the next time).
struct NoLogin {
    bool nothing_saved = false;
    std::string error;
};

// Steps 3 to 6: the credentials, the doctor's own.
Task<std::expected<SavedLogin, NoLogin>> read_saved_login(const WatchdogDeps& deps,
                                                          doctor::Binding asked_for) {
    auto missing = [](std::string text) { return std::unexpected(NoLogin{true, std::move(text)}); };
    if (!asked_for.user) co_return missing(std::string(text::kNoActiveAccount));
    const std::string doctor = *asked_for.user;
    std::optional<std::string> marker;
    auto active = co_await read_secret(deps, doctor, marker);
    if (!active)
        co_return std::unexpected(
            NoLogin{false, std::string(text::kKeyringRead) + active.error().display()});
    if (!*active) co_return missing(std::string(text::kNoActiveAccount));
    const std::string username = **active;

    std::optional<hbys::HbysAccount> account;
    for (auto& a : deps.accounts(doctor))
        if (a.username == username) {
            account = std::move(a);
            break;
        }
    if (!account) co_return missing(std::string(text::kNoAccountMeta) + username);
    if (account->candidateDoctors.empty()) co_return missing(std::string(text::kNoCandidates));

    std::optional<std::string> named = username;
    auto password = co_await read_secret(deps, doctor, named);
    if (!password)
        co_return std::unexpected(
            NoLogin{false, std::string(text::kKeyringRead) + password.error().display()});
    if (!*password) co_return missing(std::string(text::kNoPassword) + username);
    co_return SavedLogin{hbys::SilentLoginPayload{username, std::nullopt, account->candidateDoctors,
                                                  account->organizasyonId},
                         std::move(**password)};
}

// Steps 7 and 8: the attach, and how it ended.
Task<AttemptOutcome> attempt_login(const WatchdogDeps& deps, std::string account_id,
                                   std::string url, SavedLogin saved) {
    ordered_json payload{{"accountId", std::move(account_id)},
                         {"url", std::move(url)},
                         {"silentLogin", hbys::silent_login_json(saved.login, saved.password)}};
    crypto::wipe_string(saved.password);
    if (!deps.sidecar) co_return outcome_of_reply(std::unexpected(SidecarError::not_running()));
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.attach";
    std::optional<std::chrono::milliseconds> timeout = kAttachTimeout;
    // Through the gate for the doctor whose poll lost the session, which reads the account from
    // the payload: a login that completes after another doctor signed in is closed again there.
    hbys::SessionDeps session{deps.sidecar, deps.secrets, nullptr,
                              deps.app ? deps.app->state().hbys_sessions : nullptr, deps.doctor};
    auto reply = co_await hbys::ask_for_doctor(std::move(session), std::move(type),
                                               std::move(payload), timeout);
    co_return outcome_of_reply(reply);
}

}  // namespace

std::optional<std::uint32_t> begin_reauth_attempt(ReauthState& s,
                                                  std::chrono::steady_clock::time_point now) {
    if (s.in_progress || s.blocked) return std::nullopt;
    if (s.next_allowed_at && now < *s.next_allowed_at) return std::nullopt;
    if (s.attempts > kReauthMaxAttempts - 1) return std::nullopt;
    s.in_progress = true;
    return s.attempts + 1;
}

std::pair<std::string, json> finish_reauth_attempt(ReauthState& s, std::uint32_t attempt,
                                                   const AttemptOutcome& o,
                                                   std::chrono::steady_clock::time_point now) {
    s.in_progress = false;
    if (o.success) {
        s.blocked = false;
        s.attempts = 0;
        s.doctors_unavailable = 0;
        s.next_allowed_at.reset();
        return {std::string(event::kSessionReauthSuccess), {{"attempt", attempt}}};
    }
    if (is_credential_refusal(o.code)) {
        s.blocked = true;
        return {std::string(event::kSessionReauthCredentialError),
                {{"error", o.error}, {"code", *o.code}}};
    }
    if (is_doctor_problem(o.code)) {
        const auto wait = kDoctorsBackoffSecs[std::min<std::uint32_t>(s.doctors_unavailable, 2)];
        if (s.doctors_unavailable < std::numeric_limits<std::uint32_t>::max())
            ++s.doctors_unavailable;
        s.next_allowed_at = now + std::chrono::seconds(wait);
        return {std::string(event::kSessionReauthDoctorsUnavailable),
                {{"error", o.error}, {"nextRetrySecs", wait}}};
    }
    ++s.attempts;
    const auto wait = kReauthBackoffSecs[std::min<std::uint32_t>(s.attempts - 1, 2)];
    s.next_allowed_at = now + std::chrono::seconds(wait);
    if (s.attempts <= kReauthMaxAttempts - 1)
        return {std::string(event::kSessionReauthFailed),
                {{"attempt", attempt},
                 {"maxAttempts", kReauthMaxAttempts},
                 {"error", o.error},
                 {"nextRetrySecs", wait}}};
    return {std::string(event::kSessionReauthExhausted),
            {{"attempts", s.attempts}, {"lastError", o.error}}};
}

std::pair<std::string, json> finish_without_saved_login(ReauthState& s, const std::string& error) {
    s.in_progress = false;
    s.blocked = true;
    return {std::string(event::kSessionReauthNoAccount), {{"error", error}}};
}

Task<void> run_reauth_watchdog(WatchdogDeps deps, std::string account_id, std::string url,
                               std::string reason) {
    // The watchdog is its doctor's: it starts no attempt once their scope has ended, and tells
    // the windows only within it, so nothing of it reaches the next doctor.
    const auto scope = deps.scope ? deps.scope : doctor::scope_of(deps.doctor);
    if (scope->ended()) co_return;
    auto tell = [&](std::string_view name, const json& payload) {
        (void)scope->while_live([&] { emit_json_event(*deps.app, name, payload); });
    };
    std::optional<std::uint32_t> attempt;
    {
        auto l = deps.reauth->lock();
        attempt = begin_reauth_attempt(*l, deps.now());
    }
    if (!attempt) co_return;

    // The login is the doctor's whose poll lost the session. Should another doctor take their
    // place meanwhile, a session it opened is closed again and the next doctor hears nothing.
    const auto& asked_for = deps.doctor;
    std::expected<SavedLogin, NoLogin> saved = std::unexpected(NoLogin{});
    AttemptOutcome outcome;
    try {
        saved = co_await read_saved_login(deps, asked_for);
    } catch (const std::exception& e) {
        saved = std::unexpected(NoLogin{false, e.what()});
    }
    // With nothing saved there is nothing to try: no attempt is announced nor counted, and no
    // other starts until a poll succeeds again (after a login by hand).
    if (!saved && saved.error().nothing_saved) {
        std::pair<std::string, json> event;
        {
            auto l = deps.reauth->lock();
            if (scope->ended()) {
                l->in_progress = false;
                co_return;
            }
            event = finish_without_saved_login(*l, saved.error().error);
        }
        log::info(
            kLogTarget,
            "[consultation] otomatik giriş hesabı kayıtlı değil, yeniden giriş denenmiyor: {}",
            saved.error().error);
        tell(event.first, event.second);
        co_return;
    }
    log::info(kLogTarget, "[consultation] silent re-auth tetikleniyor (deneme {}/{})", *attempt,
              kReauthMaxAttempts);
    tell(event::kSessionReauthStarted,
         {{"attempt", *attempt}, {"maxAttempts", kReauthMaxAttempts}, {"reason", reason}});
    if (!saved) {
        outcome = failed(saved.error().error);
    } else {
        try {
            outcome = co_await attempt_login(deps, account_id, std::move(url), std::move(*saved));
        } catch (const std::exception& e) {
            outcome = failed(e.what());
        }
    }
    if (scope->ended()) {
        auto l = deps.reauth->lock();
        l->in_progress = false;
        co_return;
    }

    std::pair<std::string, json> event;
    {
        auto l = deps.reauth->lock();
        event = finish_reauth_attempt(*l, *attempt, outcome, deps.now());
    }
    tell(event.first, event.second);
}

}  // namespace nuvak::consultation
