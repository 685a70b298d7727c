// The keychain worker: every keychain call runs on a short-lived thread of its own and the caller
// waits a bounded time for it, because a call can block for as long as the system's permission
// window stays unanswered. A second call for the same service and account while one is pending is
// refused, so no second permission window opens for an entry whose first one is still up. After a
// time-out that service and account stay refused until the timed-out call itself ends.
//
// A keychain that does not answer at all (a daemon that hangs, a bus that never replies) is told
// apart from one waiting on its user: each call first asks the keychain a question it answers at
// once, and waits only a short time for that. Found silent, it is said once in the log, and every
// later call fails at once while one watcher asks again now and then; when the keychain answers
// again it is used from then on. When the program quits, no call waits for the keychain any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view kSilent = "keychain yanıt vermiyor";
inline constexpr std::string_view kQuitting = "program kapanıyor; keychain beklenmedi";
inline constexpr std::string_view kSilentLog =
    "[keychain] keychain yanıt vermiyor; yanıt verene kadar keychain isteyen işler beklemeden hata "
    "alacak";
inline constexpr std::string_view kAnsweringAgainLog =
    "[keychain] keychain yeniden yanıt veriyor; bekleyen işler sürüyor";
}  // namespace keyring_text

// The keys ("service/account") of the calls in flight, and whether the keychain answers at all.
// One set serves the whole process; tests give each store its own so that a time-out in one test
// leaves the others alone.
class KeychainInflight {
  public:
    bool try_insert(const std::string& key);
    void remove(const std::string& key);
    bool contains(const std::string& key) const;
    // Runs `fn` once `key` is no longer in flight: at once (on this thread) when it is not, else
    // on the thread that removes it. The only wait for a keychain that answers late.
    void when_free(const std::string& key, std::function<void()> fn);

    // Found silent and not heard from since.
    bool silent() const;
    // True for the call that found it silent (that one says so and starts the watcher).
    bool mark_silent();
    // The keychain answered: the work waiting for that runs (on this thread).
    void mark_answering();
    // Runs `fn` once the keychain is not silent: at once when it is not, else on the thread that
    // hears it answer again. Dropped when the program quits first.
    void when_answering(std::function<void()> fn);

    // The program quits: every waiting call is woken and answers at once, and none waits again.
    void quit();
    bool quitting() const;
    // `wake` runs at quit(), or at once when the program already quits; the id takes it back.
    std::uint64_t add_quit_waker(std::function<void()> wake);
    void remove_quit_waker(std::uint64_t id);
    // Waits up to `pause` on this thread; false when the program quits meanwhile.
    bool pause_unless_quitting(std::chrono::milliseconds pause);

    // Runs `fn` once, after the next call the keychain itself answers (a value, or none) from now
    // on, on that call's thread: the keychain's quick question alone is no such answer (a
    // keychain may answer it and leave every call waiting). Dropped when the program quits first.
    void after_next_answer(std::function<void()> fn);
    // A call of the keychain was answered: the work waiting for that runs (on this thread).
    void note_answered();

    // A call's keychain answered its own question (it answers at all; the call itself may still
    // wait on its user). The last time that happened, for waits that need no more than that.
    void note_heard();
    std::optional<std::chrono::steady_clock::time_point> last_heard() const;

    static std::shared_ptr<KeychainInflight> process_wide();

  private:
    mutable std::mutex m_;
    std::condition_variable quit_cv_;
    std::set<std::string, std::less<>> keys_;
    std::multimap<std::string, std::function<void()>, std::less<>> waiting_;
    bool silent_ = false;
    bool quitting_ = false;
    std::vector<std::function<void()>> on_answering_;
    std::vector<std::function<void()>> after_answer_;
    std::map<std::uint64_t, std::function<void()>> quit_wakers_;
    std::uint64_t next_waker_ = 0;
    std::optional<std::chrono::steady_clock::time_point> heard_;
};

// The one application-wide quit: no keychain call holds the program's end (see quit()).
void quit_keychain_waits();

class KeychainStore final : public SecretStore {
  public:
    static constexpr std::chrono::milliseconds kDefaultDeadline{45'000};
    // How long a call waits for the keychain to show it answers at all (its own question is
    // bounded shorter still), and how often a silent keychain is asked again.
    static constexpr std::chrono::milliseconds kDefaultAnswerLimit{4'000};
    static constexpr std::chrono::milliseconds kRecheckPause{2'000};

    explicit KeychainStore(
        std::shared_ptr<SecretStore> backend, std::chrono::milliseconds deadline = kDefaultDeadline,
        std::shared_ptr<KeychainInflight> inflight = KeychainInflight::process_wide(),
        std::chrono::milliseconds answer_limit = kDefaultAnswerLimit);

    std::expected<void, KeychainError> set_password(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view password) override;
    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view service, std::string_view account) override;
    std::expected<void, KeychainError> delete_password(std::string_view service,
                                                       std::string_view account) override;

    // The calls in flight, keyed "service/account".
    const std::shared_ptr<KeychainInflight>& inflight() const { return inflight_; }
    // How long a call waits for the keychain to show it answers at all.
    std::chrono::milliseconds answer_limit() const { return answer_limit_; }

    // While one lives, the calls of its thread wait no longer than `limit` for their answer, as a
    // silent keychain's are: storage work reads a key the keychain alone holds, and a keychain
    // that answers its question but leaves the call waiting (a permission window nobody answers)
    // must not hold it. A timed-out call's entry stays refused until the call itself ends.
    class WaitCap {
      public:
        explicit WaitCap(std::chrono::milliseconds limit);
        ~WaitCap();
        WaitCap(const WaitCap&) = delete;
        WaitCap& operator=(const WaitCap&) = delete;

      private:
        std::optional<std::chrono::milliseconds> before_;
    };

  private:
    enum class Op { Set, Get, Delete };
    std::expected<std::optional<std::string>, KeychainError> run(Op op, std::string_view service,
                                                                 std::string_view account,
                                                                 std::string_view password);

    // Says the silence once and starts the one watcher that hears the keychain answer again.
    void found_silent();

    std::shared_ptr<SecretStore> backend_;
    std::chrono::milliseconds deadline_;
    std::shared_ptr<KeychainInflight> inflight_;
    std::chrono::milliseconds answer_limit_;
};

// The one store of the application: the system keychain behind the worker frame.
std::shared_ptr<SecretStore> make_keychain_store();

}  // namespace nuvak
