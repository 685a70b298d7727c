// The keychain: generic passwords addressed by a service name and an account name.
//
// `SecretStore` is the one road to it. The platform backends below answer on the calling thread
// and may block (an unlock prompt, a hung daemon); the application reaches them only through the
// worker frame of services/keyring.hpp, which bounds the wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nuvak {

struct KeychainError {
    enum class Kind { NotFound, Other };
    Kind kind = Kind::Other;
    std::string text;        // Other only
    bool timed_out = false;  // the keychain (or the worker) did not answer in time

    static KeychainError not_found() { return {Kind::NotFound, {}, false}; }
    static KeychainError other(std::string t) { return {Kind::Other, std::move(t), false}; }

    // How subsystems outside the key service show it: "keyring backend hatası: " + bare text.
    std::string display() const;
    bool operator==(const KeychainError&) const = default;
};

// The bare text: "kayıt bulunamadı" for NotFound, else the carried text.
std::string keychain_error_text(const KeychainError& e);

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Creates the entry or replaces its value.
    virtual std::expected<void, KeychainError> set_password(std::string_view service,
                                                            std::string_view account,
                                                            std::string_view password) = 0;
    // None when there is no such entry. A locked or unreachable keyring is an error, never none.
    virtual std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view service, std::string_view account) = 0;
    // Success also when there was no entry.
    virtual std::expected<void, KeychainError> delete_password(std::string_view service,
                                                               std::string_view account) = 0;
    // Whether the keychain answers at all: a question its service answers at once, with no window
    // of its user involved, bounded by a short limit of its own. An error with timed_out set: it
    // did not answer in time. A keychain that needs no such question answers yes.
    virtual std::expected<void, KeychainError> check_answering() { return {}; }
};

namespace platform {

// The system keychain: the Secret Service over D-Bus (the login keyring) on Linux.
std::shared_ptr<SecretStore> make_system_secret_store();

// An in-memory keychain for tests. It can refuse every call with a text, and it can hold calls:
// while held, a call blocks until release(); tests wait for the call to arrive with
// wait_for_blocked() instead of sleeping.
class FakeSecretStore final : public SecretStore {
  public:
    std::expected<void, KeychainError> set_password(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view password) override;
    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view service, std::string_view account) override;
    std::expected<void, KeychainError> delete_password(std::string_view service,
                                                       std::string_view account) override;

    // Every later call fails with Other(text); none restores normal answers.
    void fail_with(std::optional<std::string> text);
    void hold();
    void release();
    // Waits until `n` calls are blocked by hold().
    void wait_for_blocked(std::size_t n);

    // Direct access for test set-up and checks; these never block and are not counted.
    void put(std::string_view service, std::string_view account, std::string value);
    std::optional<std::string> peek(std::string_view service, std::string_view account) const;
    std::size_t calls() const;

  private:
    std::expected<void, KeychainError> enter();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> failure_;
    bool held_ = false;
    std::size_t blocked_ = 0;
    std::size_t calls_ = 0;
};

}  // namespace platform
}  // namespace nuvak
