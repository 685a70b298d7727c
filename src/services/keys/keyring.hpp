// The keychain worker: every keychain call runs on a short-lived thread of its own and the caller
// waits a bounded time for it, because a call can block for as long as the system's permission
// window stays unanswered. A second call for the same service and account while one is pending is
// refused, so no second permission window opens for an entry whose first one is still up. After a
// time-out that service and account stay refused until the timed-out call itself ends.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"

namespace nuvak {

namespace keyring_text {
inline constexpr std::string_view kInFlight =
    "keychain izin penceresi zaten açık — yanıtlanmayı bekliyor";
inline constexpr std::string_view kTimeout = "keychain zaman aşımı (izin penceresi yanıtlanmadı?)";
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";
inline constexpr std::string_view kNotFound = "kayıt bulunamadı";
inline constexpr std::string_view kDisplayPrefix = "keyring backend hatası: ";
inline constexpr std::string_view kThreadFailed = "keychain iş parçacığı başlatılamadı";
}  // namespace keyring_text

// The keys ("service/account") of the calls in flight. One set serves the whole process; tests
// give each store its own so that a time-out in one test leaves the others alone.
class KeychainInflight {
  public:
    bool try_insert(const std::string& key);
    void remove(const std::string& key);
    bool contains(const std::string& key) const;
    // Runs `fn` once `key` is no longer in flight: at once (on this thread) when it is not, else
    // on the thread that removes it. The only wait for a keychain that answers late.
    void when_free(const std::string& key, std::function<void()> fn);

    static std::shared_ptr<KeychainInflight> process_wide();

  private:
    mutable std::mutex m_;
    std::set<std::string, std::less<>> keys_;
    std::multimap<std::string, std::function<void()>, std::less<>> waiting_;
};

class KeychainStore final : public SecretStore {
  public:
    static constexpr std::chrono::milliseconds kDefaultDeadline{45'000};

    explicit KeychainStore(
        std::shared_ptr<SecretStore> backend, std::chrono::milliseconds deadline = kDefaultDeadline,
        std::shared_ptr<KeychainInflight> inflight = KeychainInflight::process_wide());

    std::expected<void, KeychainError> set_password(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view password) override;
    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view service, std::string_view account) override;
    std::expected<void, KeychainError> delete_password(std::string_view service,
                                                       std::string_view account) override;

    // The calls in flight, keyed "service/account".
    const std::shared_ptr<KeychainInflight>& inflight() const { return inflight_; }

  private:
    enum class Op { Set, Get, Delete };
    std::expected<std::optional<std::string>, KeychainError> run(Op op, std::string_view service,
                                                                 std::string_view account,
                                                                 std::string_view password);

    std::shared_ptr<SecretStore> backend_;
    std::chrono::milliseconds deadline_;
    std::shared_ptr<KeychainInflight> inflight_;
};

// The one store of the application: the system keychain behind the worker frame.
std::shared_ptr<SecretStore> make_keychain_store();

}  // namespace nuvak
