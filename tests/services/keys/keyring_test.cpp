#include "services/keys/keyring.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace nuvak {
namespace {

using namespace std::chrono_literals;

struct Worker {
    std::shared_ptr<platform::FakeSecretStore> fake = std::make_shared<platform::FakeSecretStore>();
    std::shared_ptr<KeychainInflight> inflight = std::make_shared<KeychainInflight>();
    KeychainStore store;

    explicit Worker(std::chrono::milliseconds deadline = 10s) : store(fake, deadline, inflight) {}
    ~Worker() { fake->release(); }
};

TEST(KeychainWorker, BasicOperations) {
    Worker w;
    EXPECT_EQ(w.store.get_password("svc", "acct").value(), std::nullopt);
    EXPECT_TRUE(w.store.delete_password("svc", "acct"));  // missing entry: success
    ASSERT_TRUE(w.store.set_password("svc", "acct", "one"));
    ASSERT_TRUE(w.store.set_password("svc", "acct", "two"));
    EXPECT_EQ(w.store.get_password("svc", "acct").value(), "two");
    ASSERT_TRUE(w.store.delete_password("svc", "acct"));
    EXPECT_EQ(w.store.get_password("svc", "acct").value(), std::nullopt);
    EXPECT_FALSE(w.inflight->contains("svc/acct"));
}

TEST(KeychainWorker, ErrorsLeaveTheKeyFree) {
    struct Case {
        std::string name;
        std::string service;
        std::string account;
        std::string stored;  // put directly, not through the worker
        std::optional<std::string> backend_failure;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty service", "", "acct", "", std::nullopt,
         "Attribute service is invalid: cannot be empty"},
        {"empty account", "svc", "", "", std::nullopt,
         "Attribute user is invalid: cannot be empty"},
        // Stored under the name before the NUL: the call must not reach it.
        {"NUL in the service", std::string("svc\0x", 5), "acct", "", std::nullopt,
         "Attribute service is invalid: cannot contain a NUL byte"},
        {"NUL in the account", "svc", std::string("acct\0x", 6), "", std::nullopt,
         "Attribute user is invalid: cannot contain a NUL byte"},
        {"not utf-8", "svc", "acct", std::string("ab\xff", 3), std::nullopt,
         "Data is not UTF-8 encoded"},
        {"backend failure", "svc", "acct", "", "Couldn't access platform secure storage: locked",
         "Couldn't access platform secure storage: locked"},
    };
    for (const auto& c : cases) {
        Worker w;
        if (!c.stored.empty()) w.fake->put(c.service, c.account, c.stored);
        w.fake->fail_with(c.backend_failure);
        auto r = w.store.get_password(c.service, c.account);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, KeychainError::Kind::Other) << c.name;
        EXPECT_EQ(r.error().text, c.error) << c.name;
        EXPECT_FALSE(r.error().timed_out) << c.name;
        EXPECT_FALSE(w.inflight->contains(c.service + "/" + c.account)) << c.name;
    }
}

TEST(KeychainWorker, SecondCallForTheSameEntryIsRefusedWhileTheFirstWaits) {
    Worker w;
    w.fake->put("svc", "a", "value-a");
    w.fake->put("svc", "b", "value-b");
    w.fake->hold();
    auto first = std::async(std::launch::async, [&] { return w.store.get_password("svc", "a"); });
    w.fake->wait_for_blocked(1);

    auto second = w.store.get_password("svc", "a");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, keyring_text::kInFlight);
    EXPECT_EQ(w.fake->calls(), 1u);  // refused without touching the keychain

    // Another account is not held up by the guard (it reaches the keychain and waits there too).
    auto other = std::async(std::launch::async, [&] { return w.store.get_password("svc", "b"); });
    w.fake->wait_for_blocked(2);
    w.fake->release();
    EXPECT_EQ(first.get().value(), "value-a");
    EXPECT_EQ(other.get().value(), "value-b");
    EXPECT_EQ(w.store.get_password("svc", "a").value(), "value-a");
    EXPECT_FALSE(w.inflight->contains("svc/a"));
}

// A call that timed out keeps its entry refused while it may still hold a permission window;
// once it ends (a late answer), the entry can be asked for again and its waiters run.
TEST(KeychainWorker, TimeOutKeepsTheEntryRefusedUntilTheCallEnds) {
    // The limit is also each call's to show it answers at all: room for a new thread to start
    // on a machine busy with other suites.
    Worker w(2s);
    w.fake->put("svc", "a", "value");
    w.fake->hold();
    auto r = w.store.get_password("svc", "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, keyring_text::kTimeout);
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_TRUE(w.inflight->contains("svc/a"));
    for (int i = 0; i < 2; ++i) {
        auto again = w.store.set_password("svc", "a", "x");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text, keyring_text::kInFlight);
    }

    std::promise<void> freed;
    w.inflight->when_free("svc/a", [&] { freed.set_value(); });
    w.fake->release();
    freed.get_future().get();
    ASSERT_TRUE(w.store.set_password("svc", "b", "other"));
    EXPECT_EQ(w.store.get_password("svc", "b").value(), "other");
    EXPECT_FALSE(w.inflight->contains("svc/a"));
    EXPECT_EQ(w.store.get_password("svc", "a").value(), "value");
    // Asked when nothing is in flight, the waiter runs at once.
    bool ran = false;
    w.inflight->when_free("svc/a", [&] { ran = true; });
    EXPECT_TRUE(ran);
}

// A keychain whose own quick question can be held unanswered, as a daemon that hangs holds it.
class SilentBackend final : public SecretStore {
  public:
    std::shared_ptr<platform::FakeSecretStore> entries =
        std::make_shared<platform::FakeSecretStore>();

    std::expected<void, KeychainError> set_password(std::string_view s, std::string_view a,
                                                    std::string_view p) override {
        return entries->set_password(s, a, p);
    }
    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view s, std::string_view a) override {
        return entries->get_password(s, a);
    }
    std::expected<void, KeychainError> delete_password(std::string_view s,
                                                       std::string_view a) override {
        return entries->delete_password(s, a);
    }
    std::expected<void, KeychainError> check_answering() override {
        std::unique_lock l(m_);
        ++checks_;
        cv_.notify_all();
        cv_.wait(l, [&] { return !silent_; });
        return {};
    }
    void go_silent() {
        std::lock_guard l(m_);
        silent_ = true;
    }
    void answer_again() {
        std::lock_guard l(m_);
        silent_ = false;
        cv_.notify_all();
    }
    void wait_for_checks(std::size_t n) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return checks_ >= n; });
    }
    std::size_t checks() {
        std::lock_guard l(m_);
        return checks_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool silent_ = false;
    std::size_t checks_ = 0;
};

// Found silent once, by the first call after the short limit; every later call fails at once
// without asking, one watcher asks again, and when the keychain answers the work that waited for
// it runs and calls are answered from it again.
TEST(KeychainWorker, ASilentKeychainIsFoundOnceAndUsedAgainWhenItAnswers) {
    auto backend = std::make_shared<SilentBackend>();
    auto inflight = std::make_shared<KeychainInflight>();
    // The limit bounds only the silent call; the answering ones before it must fit in it even on
    // a machine busy with other suites.
    KeychainStore store(backend, 60s, inflight, 1s);
    ASSERT_TRUE(store.set_password("svc", "acct", "değer"));
    backend->go_silent();

    auto first = store.get_password("svc", "acct");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text, keyring_text::kSilent);
    EXPECT_TRUE(first.error().timed_out);
    EXPECT_TRUE(inflight->silent());
    // The watcher's question is the only other one asked while it is silent.
    backend->wait_for_checks(3);
    for (const auto& other : {"a", "b", "c"}) {
        auto r = store.get_password("svc", other);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, keyring_text::kSilent);
        EXPECT_FALSE(store.set_password("svc", other, "x"));
    }
    EXPECT_EQ(backend->checks(), 3u);

    std::promise<void> answering;
    inflight->when_answering([&] { answering.set_value(); });
    backend->answer_again();
    ASSERT_EQ(answering.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(inflight->silent());
    // The call that found it silent ends too, and its entry is free again.
    std::promise<void> free;
    inflight->when_free("svc/acct", [&] { free.set_value(); });
    ASSERT_EQ(free.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(store.get_password("svc", "acct").value(), "değer");
}

// When the program quits, a call waiting on its keychain's user answers at once, and no later
// call waits.
TEST(KeychainWorker, QuittingEndsEveryWait) {
    Worker w(60s);
    w.fake->hold();
    auto waiting = std::async(std::launch::async, [&] { return w.store.get_password("svc", "a"); });
    w.fake->wait_for_blocked(1);
    w.inflight->quit();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, keyring_text::kQuitting);
    auto later = w.store.get_password("svc", "b");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text, keyring_text::kQuitting);
    EXPECT_EQ(w.fake->calls(), 1u);
}

TEST(KeychainWorker, ErrorTexts) {
    EXPECT_EQ(keychain_error_text(KeychainError::not_found()), "kayıt bulunamadı");
    EXPECT_EQ(KeychainError::other("x").display(), "keyring backend hatası: x");
    EXPECT_EQ(KeychainError::not_found().display(), "keyring backend hatası: kayıt bulunamadı");
}

}  // namespace
}  // namespace nuvak
