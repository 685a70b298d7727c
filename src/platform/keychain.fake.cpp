/*
 * An in-memory keychain for tests: a map keyed by (service, account) behind one mutex. Each of the
 * three SecretStore calls first passes through enter(), which counts it, parks it while hold() is
 * in force and applies any failure set by fail_with(). put, peek and calls touch the same state
 * directly, uncounted and never held. One condition variable serves both directions: a parked call
 * signals wait_for_blocked(), and release() wakes parked calls.
 */
#include "platform/keychain.hpp"

namespace nuvak::platform {

std::expected<void, KeychainError> FakeSecretStore::enter() {
    std::unique_lock l(m_);
    ++calls_;
    // blocked_ rises and cv_ is notified before the wait, so a test in wait_for_blocked(n) sees
    // the arrival; it falls again once release() lets the call through, so wait for blocked calls
    // before releasing.
    if (held_) {
        ++blocked_;
        cv_.notify_all();
        cv_.wait(l, [&] { return !held_; });
        --blocked_;
    }
    // The failure is read after the hold ends, so a call parked by hold() and released after
    // fail_with() still fails.
    if (failure_) return std::unexpected(KeychainError::other(*failure_));
    return {};
}

std::expected<void, KeychainError> FakeSecretStore::set_password(std::string_view service,
                                                                 std::string_view account,
                                                                 std::string_view password) {
    if (auto e = enter(); !e) return e;
    std::lock_guard l(m_);
    entries_[{std::string(service), std::string(account)}] = std::string(password);
    return {};
}

std::expected<std::optional<std::string>, KeychainError> FakeSecretStore::get_password(
    std::string_view service, std::string_view account) {
    if (auto e = enter(); !e) return std::unexpected(e.error());
    return peek(service, account);
}

std::expected<void, KeychainError> FakeSecretStore::delete_password(std::string_view service,
                                                                    std::string_view account) {
    if (auto e = enter(); !e) return e;
    std::lock_guard l(m_);
    entries_.erase({std::string(service), std::string(account)});
    return {};
}

void FakeSecretStore::fail_with(std::optional<std::string> text) {
    std::lock_guard l(m_);
    failure_ = std::move(text);
}

void FakeSecretStore::hold() {
    std::lock_guard l(m_);
    held_ = true;
}

void FakeSecretStore::release() {
    std::lock_guard l(m_);
    held_ = false;
    cv_.notify_all();
}

void FakeSecretStore::wait_for_blocked(std::size_t n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return blocked_ >= n; });
}

void FakeSecretStore::put(std::string_view service, std::string_view account, std::string value) {
    std::lock_guard l(m_);
    entries_[{std::string(service), std::string(account)}] = std::move(value);
}

std::optional<std::string> FakeSecretStore::peek(std::string_view service,
                                                 std::string_view account) const {
    std::lock_guard l(m_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeSecretStore::calls() const {
    std::lock_guard l(m_);
    return calls_;
}

}  // namespace nuvak::platform
