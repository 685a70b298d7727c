#include "services/keys/keyring.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "services/keys/crypto.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {
constexpr std::string_view kLog = "nuvak_lib::services::keyring";
// The wait cap of this thread's calls (KeychainStore::WaitCap).
thread_local std::optional<std::chrono::milliseconds> t_wait_cap;
}  // namespace

KeychainStore::WaitCap::WaitCap(std::chrono::milliseconds limit) : before_(t_wait_cap) {
    t_wait_cap = before_ ? std::min(*before_, limit) : limit;
}

KeychainStore::WaitCap::~WaitCap() {
    t_wait_cap = before_;
}

void KeychainInflight::note_heard() {
    std::lock_guard l(m_);
    heard_ = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> KeychainInflight::last_heard() const {
    std::lock_guard l(m_);
    return heard_;
}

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

bool KeychainInflight::silent() const {
    std::lock_guard l(m_);
    return silent_;
}

bool KeychainInflight::mark_silent() {
    std::lock_guard l(m_);
    return !std::exchange(silent_, true);
}

void KeychainInflight::mark_answering() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard l(m_);
        silent_ = false;
        if (quitting_) return;
        ready.swap(on_answering_);
    }
    for (auto& fn : ready) fn();
}

void KeychainInflight::when_answering(std::function<void()> fn) {
    {
        std::lock_guard l(m_);
        if (quitting_) return;
        if (silent_) {
            on_answering_.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void KeychainInflight::after_next_answer(std::function<void()> fn) {
    std::lock_guard l(m_);
    if (!quitting_) after_answer_.push_back(std::move(fn));
}

void KeychainInflight::note_answered() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard l(m_);
        if (quitting_) return;
        ready.swap(after_answer_);
    }
    for (auto& fn : ready) fn();
}

void KeychainInflight::quit() {
    std::map<std::uint64_t, std::function<void()>> wakers;
    {
        std::lock_guard l(m_);
        quitting_ = true;
        on_answering_.clear();
        after_answer_.clear();
        waiting_.clear();
        wakers.swap(quit_wakers_);
        quit_cv_.notify_all();
    }
    for (auto& [id, wake] : wakers) wake();
}

bool KeychainInflight::quitting() const {
    std::lock_guard l(m_);
    return quitting_;
}

std::uint64_t KeychainInflight::add_quit_waker(std::function<void()> wake) {
    {
        std::lock_guard l(m_);
        if (!quitting_) {
            quit_wakers_.emplace(++next_waker_, std::move(wake));
            return next_waker_;
        }
    }
    wake();
    return 0;
}

void KeychainInflight::remove_quit_waker(std::uint64_t id) {
    std::lock_guard l(m_);
    quit_wakers_.erase(id);
}

bool KeychainInflight::pause_unless_quitting(std::chrono::milliseconds pause) {
    std::unique_lock l(m_);
    return !quit_cv_.wait_for(l, pause, [&] { return quitting_; });
}

std::shared_ptr<KeychainInflight> KeychainInflight::process_wide() {
    static const auto set = std::make_shared<KeychainInflight>();
    return set;
}

void quit_keychain_waits() {
    KeychainInflight::process_wide()->quit();
}

KeychainStore::KeychainStore(std::shared_ptr<SecretStore> backend,
                             std::chrono::milliseconds deadline,
                             std::shared_ptr<KeychainInflight> inflight,
                             std::chrono::milliseconds answer_limit)
    : backend_(std::move(backend)),
      deadline_(deadline),
      inflight_(std::move(inflight)),
      answer_limit_(std::min(answer_limit, deadline)) {}

void KeychainStore::found_silent() {
    if (!inflight_->mark_silent()) return;
    log::warn(kLog, "{}", keyring_text::kSilentLog);
    // One watcher for the whole silence. A question the keychain never answers keeps it waiting
    // there, and no other thread is started meanwhile.
    auto watch = [backend = backend_, inflight = inflight_] {
        while (!inflight->quitting()) {
            bool answered = false;
            try {
                answered = backend->check_answering().has_value();
            } catch (...) {
            }
            if (answered) {
                log::info(kLog, "{}", keyring_text::kAnsweringAgainLog);
                inflight->mark_answering();
                return;
            }
            if (!inflight->pause_unless_quitting(kRecheckPause)) return;
        }
    };
    try {
        std::thread(std::move(watch)).detach();
    } catch (const std::system_error&) {
        // Without a watcher the silence lasts this session; every call still answers at once.
    }
}

namespace {

using Answer = std::expected<std::optional<std::string>, KeychainError>;

// The one-shot answer channel between a worker and its caller. The worker keeps its own reference,
// so an answer that arrives after the caller gave up lands here and is dropped with it.
struct Channel {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    bool answering = false;  // the keychain showed it answers; the call itself goes on
    bool ended = false;
    bool abandoned = false;  // the caller gave up: the worker frees the entry when it ends
    bool quit = false;       // the program quits: the caller stops waiting
};

KeychainError silent_error() {
    KeychainError e = KeychainError::other(std::string(keyring_text::kSilent));
    e.timed_out = true;
    return e;
}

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

    auto refuse = [&pw](KeychainError e) -> Answer {
        crypto::wipe_string(pw);
        return std::unexpected(std::move(e));
    };
    if (inflight_->quitting())
        return refuse(KeychainError::other(std::string(keyring_text::kQuitting)));
    // Known silent: answered at once; the watcher hears when it answers again.
    if (inflight_->silent()) return refuse(silent_error());
    if (!inflight_->try_insert(key))
        return refuse(KeychainError::other(std::string(keyring_text::kInFlight)));

    auto channel = std::make_shared<Channel>();
    auto job = [op, backend = backend_, channel, inflight = inflight_, key, svc = std::move(svc),
                acct = std::move(acct), pw = std::move(pw)]() mutable {
        std::optional<Answer> answer;
        // What the call itself answers, once the keychain has shown it answers at all.
        auto call = [&]() -> Answer {
            if (op == Op::Set) {
                auto r = backend->set_password(svc, acct, pw);
                return r ? Answer(std::nullopt) : Answer(std::unexpected(r.error()));
            }
            if (op == Op::Delete) {
                auto r = backend->delete_password(svc, acct);
                if (r || r.error().kind == KeychainError::Kind::NotFound) return std::nullopt;
                return std::unexpected(r.error());
            }
            auto r = backend->get_password(svc, acct);
            if (!r) {
                if (r.error().kind == KeychainError::Kind::NotFound) return std::nullopt;
                return std::unexpected(r.error());
            }
            if (*r && util::utf8_error_offset(**r)) {
                crypto::wipe_string(**r);
                return std::unexpected(KeychainError::other(std::string(keyring_text::kNotUtf8)));
            }
            return std::move(*r);
        };
        try {
            if (auto bad = check_attribute("service", svc)) {
                answer = std::unexpected(std::move(*bad));
            } else if (auto bad_user = check_attribute("user", acct)) {
                answer = std::unexpected(std::move(*bad_user));
            } else if (auto alive = backend->check_answering(); !alive) {
                answer = std::unexpected(alive.error());
            } else {
                {
                    std::lock_guard l(channel->m);
                    channel->answering = true;
                    channel->cv.notify_all();
                }
                inflight->note_heard();
                answer = call();
                if (*answer) inflight->note_answered();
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

    const auto waker = inflight_->add_quit_waker([channel] {
        std::lock_guard l(channel->m);
        channel->quit = true;
        channel->cv.notify_all();
    });
    struct Unregister {
        KeychainInflight& inflight;
        std::uint64_t id;
        ~Unregister() { inflight.remove_quit_waker(id); }
    } unregister{*inflight_, waker};

    const auto start = std::chrono::steady_clock::now();
    // A capped thread waits no longer for the call than for the keychain's own question.
    const auto deadline = t_wait_cap ? std::min(deadline_, *t_wait_cap) : deadline_;
    std::unique_lock l(channel->m);
    // First the keychain must show, quickly, that it answers at all; only a keychain that does
    // is waited for as long as its user may take.
    channel->cv.wait_until(l, start + answer_limit_,
                           [&] { return channel->ended || channel->answering || channel->quit; });
    const bool silent = !channel->ended && !channel->answering && !channel->quit;
    if (!silent)
        channel->cv.wait_until(l, start + deadline,
                               [&] { return channel->ended || channel->quit; });
    if (!channel->answer) {
        // The entry stays refused until the call ends: its permission window may still be open,
        // and a second one must not appear. A call that ended without an answer is over.
        const bool ended = channel->ended;
        const bool quit = channel->quit;
        channel->abandoned = !ended;
        l.unlock();
        if (ended) inflight_->remove(key);
        if (silent) {
            found_silent();
            return std::unexpected(silent_error());
        }
        if (quit && !ended)
            return std::unexpected(KeychainError::other(std::string(keyring_text::kQuitting)));
        KeychainError e = KeychainError::other(std::string(keyring_text::kTimeout));
        e.timed_out = true;
        return std::unexpected(std::move(e));
    }
    Answer answer = std::move(*channel->answer);
    l.unlock();
    inflight_->remove(key);
    // The keychain's own question, or the call, ran out of time: the service does not answer.
    if (!answer && answer.error().timed_out) found_silent();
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
