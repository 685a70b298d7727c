#include "services/keys/keyring.hpp"

#include <gtest/gtest.h>

#include <future>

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
    Worker w(200ms);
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

TEST(KeychainWorker, ErrorTexts) {
    EXPECT_EQ(keychain_error_text(KeychainError::not_found()), "kayıt bulunamadı");
    EXPECT_EQ(KeychainError::other("x").display(), "keyring backend hatası: x");
    EXPECT_EQ(KeychainError::not_found().display(), "keyring backend hatası: kayıt bulunamadı");
}

}  // namespace
}  // namespace nuvak
