#include "services/keys/keyring.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <system_error>
#include <thread>

#include "services/keys/crypto.hpp"
#include "util/utf8.hpp"

namespace nuvak {

std::string keychain_error_text(const KeychainError& e) {
    if (e.kind == KeychainError::Kind::NotFound) return std::string(keyring_text::kNotFound);
    return e.text;
}

std::string KeychainError::display() const {
    return std::string(keyring_text::kDisplayPrefix) + keychain_error_text(*this);
}

bool KeychainInflight::try_insert(const std::string& key) {
    std::lock_guard l(m_);
    return keys_.insert(key).second;
}

void KeychainInflight::remove(const std::string& key) {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard l(m_);
        keys_.erase(key);
        auto [from, to] = waiting_.equal_range(key);
        for (auto it = from; it != to; ++it) ready.push_back(std::move(it->second));
        waiting_.erase(from, to);
    }
    for (auto& fn : ready) fn();
}

void KeychainInflight::when_free(const std::string& key, std::function<void()> fn) {
    {
        std::lock_guard l(m_);
        if (keys_.contains(key)) {
            waiting_.emplace(key, std::move(fn));
            return;
        }
    }
    fn();
}

bool KeychainInflight::contains(const std::string& key) const {
    std::lock_guard l(m_);
    return keys_.contains(key);
}

std::shared_ptr<KeychainInflight> KeychainInflight::process_wide() {
    static const auto set = std::make_shared<KeychainInflight>();
    return set;
}

KeychainStore::KeychainStore(std::shared_ptr<SecretStore> backend,
                             std::chrono::milliseconds deadline,
                             std::shared_ptr<KeychainInflight> inflight)
    : backend_(std::move(backend)), deadline_(deadline), inflight_(std::move(inflight)) {}

namespace {

using Answer = std::expected<std::optional<std::string>, KeychainError>;

// The one-shot answer channel between a worker and its caller. The worker keeps its own reference,
// so an answer that arrives after the caller gave up lands here and is dropped with it.
struct Channel {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    bool ended = false;
    bool abandoned = false;  // the caller gave up: the worker frees the entry when it ends
};

KeychainError invalid_attribute(std::string_view name, std::string_view reason) {
    return KeychainError::other(fmt::format("Attribute {} is invalid: {}", name, reason));
}

// The keychain's interfaces take C strings: a NUL would cut the name short and address another
// entry ("drreal\0evil" is "drreal").
std::optional<KeychainError> check_attribute(std::string_view name, std::string_view value) {
    if (value.empty()) return invalid_attribute(name, "cannot be empty");
    if (value.find('\0') != value.npos) return invalid_attribute(name, "cannot contain a NUL byte");
    return std::nullopt;
}

}  // namespace

Answer KeychainStore::run(Op op, std::string_view service, std::string_view account,
                          std::string_view password) {
    std::string svc(service);
    std::string acct(account);
    std::string pw(password);
    const std::string key = svc + "/" + acct;

    if (!inflight_->try_insert(key)) {
        crypto::wipe_string(pw);
        return std::unexpected(KeychainError::other(std::string(keyring_text::kInFlight)));
    }

    auto channel = std::make_shared<Channel>();
    auto job = [op, backend = backend_, channel, inflight = inflight_, key, svc = std::move(svc),
                acct = std::move(acct), pw = std::move(pw)]() mutable {
        std::optional<Answer> answer;
        try {
            if (auto bad = check_attribute("service", svc)) {
                answer = std::unexpected(std::move(*bad));
            } else if (auto bad_user = check_attribute("user", acct)) {
                answer = std::unexpected(std::move(*bad_user));
            } else if (op == Op::Set) {
                auto r = backend->set_password(svc, acct, pw);
                answer = r ? Answer(std::nullopt) : Answer(std::unexpected(r.error()));
            } else if (op == Op::Delete) {
                auto r = backend->delete_password(svc, acct);
                if (r || r.error().kind == KeychainError::Kind::NotFound)
                    answer = Answer(std::nullopt);
                else
                    answer = std::unexpected(r.error());
            } else {
                auto r = backend->get_password(svc, acct);
                if (!r) {
                    if (r.error().kind == KeychainError::Kind::NotFound)
                        answer = Answer(std::nullopt);
                    else
                        answer = std::unexpected(r.error());
                } else if (*r && util::utf8_error_offset(**r)) {
                    crypto::wipe_string(**r);
                    answer =
                        std::unexpected(KeychainError::other(std::string(keyring_text::kNotUtf8)));
                } else {
                    answer = std::move(*r);
                }
            }
        } catch (...) {
            // Ends without an answer; the caller reports it like a time-out.
        }
        crypto::wipe_string(pw);
        bool abandoned = false;
        {
            std::lock_guard l(channel->m);
            channel->answer = std::move(answer);
            channel->ended = true;
            abandoned = channel->abandoned;
            channel->cv.notify_all();
        }
        // A late answer: the permission window is gone, the entry may be asked for again.
        if (abandoned) inflight->remove(key);
    };

    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error& e) {
        inflight_->remove(key);
        return std::unexpected(
            KeychainError::other(fmt::format("{}: {}", keyring_text::kThreadFailed, e.what())));
    }

    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    std::unique_lock l(channel->m);
    channel->cv.wait_until(l, deadline, [&] { return channel->ended; });
    if (!channel->answer) {
        // The entry stays refused until the call ends: its permission window may still be open,
        // and a second one must not appear. A call that ended without an answer is over.
        const bool ended = channel->ended;
        channel->abandoned = !ended;
        l.unlock();
        if (ended) inflight_->remove(key);
        KeychainError e = KeychainError::other(std::string(keyring_text::kTimeout));
        e.timed_out = true;
        return std::unexpected(std::move(e));
    }
    Answer answer = std::move(*channel->answer);
    l.unlock();
    inflight_->remove(key);
    return answer;
}

std::expected<void, KeychainError> KeychainStore::set_password(std::string_view service,
                                                               std::string_view account,
                                                               std::string_view password) {
    auto r = run(Op::Set, service, account, password);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<std::optional<std::string>, KeychainError> KeychainStore::get_password(
    std::string_view service, std::string_view account) {
    return run(Op::Get, service, account, {});
}

std::expected<void, KeychainError> KeychainStore::delete_password(std::string_view service,
                                                                  std::string_view account) {
    auto r = run(Op::Delete, service, account, {});
    if (!r) return std::unexpected(r.error());
    return {};
}

std::shared_ptr<SecretStore> make_keychain_store() {
    return std::make_shared<KeychainStore>(platform::make_system_secret_store());
}

}  // namespace nuvak
