// The session gate on its own: which account a request is let in for (the one its payload names),
// what is recorded for the doctor, what the end of the doctor's scope holds, and what it sends to
// the real stand-in engine to end it, in order.
#include "services/hbys/session_gate.hpp"

#include <gtest/gtest.h>

#include "core/doctor.hpp"
#include "services/engine/sidecar.hpp"
#include "support/engine_fixture.hpp"
#include "support/standin_commands.hpp"

namespace nuvak {
namespace {

using testing::run_task;
using Refused = hbys::SessionGate::Refused;

struct Sent {
    std::string type;
    json payload;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << s.type << " " << s.payload.dump();
}

class SessionGateCases : public testing::StandinCommandTest {
  protected:
    hbys::SessionGate gate;

    // The engine leaves the closes unanswered: an account stays held for as long as the test
    // looks at it.
    void SetUp() override { start({{"noReply", {"session.close"}}}); }
    void TearDown() override {
        doctor::change_to(std::nullopt);
        testing::StandinCommandTest::TearDown();
    }

    std::vector<Sent> log() {
        std::vector<Sent> out;
        for (auto& e : testing::request_log(dir / "requests.jsonl"))
            if (e.contains("message"))
                out.push_back(
                    {e["message"].value("type", ""), e["message"].value("payload", json(nullptr))});
        return out;
    }

    // What reached the engine after `from` up to a ping sent now: the engine reads its lines in
    // order, so nothing queued before the ping is missing.
    std::vector<Sent> sent_since(std::size_t from) {
        EXPECT_TRUE(testing::ask(app.runtime(), svc, "ping").has_value());
        auto all = log();
        std::vector<Sent> out(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
        EXPECT_FALSE(out.empty());
        if (!out.empty()) out.pop_back();  // the ping
        return out;
    }

    // Enters for `who` and, let in, keeps `capture`; answers the refusal, if any. The pass ends
    // with the task.
    Task<std::optional<Refused>> entering(doctor::Binding who, std::string type,
                                          ordered_json payload,
                                          std::optional<std::string> capture = {}) {
        auto pass = co_await gate.enter(who, type, payload, svc);
        if (!pass) co_return pass.error();
        if (capture) pass->keep_capture(*capture);
        co_return std::nullopt;
    }
    // A pass kept by the test, for `who`'s authorisation of the account `payload` names.
    Task<std::optional<hbys::SessionGate::Pass>> authorizing(doctor::Binding who,
                                                             ordered_json payload) {
        auto pass = co_await gate.enter(who, "session.authorize", payload, svc);
        if (!pass) co_return std::nullopt;
        co_return std::move(*pass);
    }
    std::optional<Refused> enter(const doctor::Binding& who, const std::string& type,
                                 const ordered_json& payload,
                                 const std::optional<std::string>& capture = {}) {
        return run_task(app.runtime(), entering(who, type, payload, capture));
    }
};

TEST_F(SessionGateCases, RecordsHoldsAndClosesTheAccountTheRequestNames) {
    struct Case {
        const char* name;
        std::string type;
        ordered_json payload;
        std::optional<Refused> refused;
        std::optional<std::string> capture;  // kept by the request
        std::vector<std::string> recorded;   // for the doctor
        std::vector<std::string> held;       // at the end of their scope
        std::vector<Sent> closed;            // sent to the engine by that end
    };
    const std::vector<Case> cases{
        {"a login",
         "session.attach",
         {{"accountId", "acc-1"}, {"url", "x"}},
         {},
         {},
         {"acc-1"},
         {"acc-1"},
         {{"session.close", {{"accountId", "acc-1"}}}}},
        {"an empty account",
         "session.attach",
         {{"accountId", ""}},
         Refused::no_account,
         {},
         {},
         {},
         {}},
        {"no account named", "session.attach", {{"url", "x"}}, Refused::no_account, {}, {}, {}, {}},
        {"an account that is no text",
         "consultation.fetch",
         {{"accountId", 7}},
         Refused::no_account,
         {},
         {},
         {},
         {}},
        {"a check opens nothing", "session.check", {{"accountId", "acc-2"}}, {}, {}, {}, {}, {}},
        {"a guided capture",
         "capture.start",
         {{"accountId", "cap-1"}, {"url", "x"}},
         {},
         {},
         {"cap-1"},
         {"cap-1"},
         {{"capture.stop", {{"accountId", "cap-1"}, {"discard", true}}},
          {"session.close", {{"accountId", "cap-1"}}}}},
        {"a capture kept",
         "session.authorize",
         {{"accountId", "acc-3"}},
         {},
         "cap-x",
         {"acc-3"},
         {"acc-3"},
         {{"capture.discard", {{"captureId", "cap-x"}}},
          {"session.close", {{"accountId", "acc-3"}}}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doctor::change_to("dr-" + std::to_string(++n));
        const auto who = doctor::signed_in();
        EXPECT_EQ(enter(who, c.type, c.payload, c.capture), c.refused);
        EXPECT_EQ(gate.opened(), c.recorded);
        const auto before = log().size();
        doctor::change_to("dr-next-" + std::to_string(n));
        for (const auto& account : c.held) EXPECT_TRUE(gate.closing(account)) << account;
        EXPECT_EQ(gate.opened(), std::vector<std::string>{});
        // Then the engine's login browser, which a login of a turn the gate let in may have
        // opened; a turn it refused has nothing to end.
        auto closed = c.closed;
        if (!c.refused) closed.push_back(Sent{"browser.close", nullptr});
        EXPECT_EQ(sent_since(before), closed);
        // The scope that ended lets nothing in, whatever it names.
        EXPECT_EQ(enter(who, "session.check", {{"accountId", "acc-9"}}), Refused::doctor_changed);
    }
}

// The next doctor's request for a held account waits while the leaving doctor's close is under
// way; a request of theirs for another account goes straight in.
TEST_F(SessionGateCases, TheNextDoctorWaitsOnlyForTheAccountsBeingClosed) {
    doctor::change_to("dr-a");
    ASSERT_EQ(enter(doctor::signed_in(), "session.attach", {{"accountId", "acc-1"}}), std::nullopt);
    doctor::change_to("dr-b");
    const auto b = doctor::signed_in();
    ASSERT_TRUE(gate.closing("acc-1"));
    EXPECT_EQ(enter(b, "session.check", {{"accountId", "acc-2"}}), std::nullopt);
    auto waiting =
        asio::co_spawn(app.runtime().io(), entering(b, "session.check", {{"accountId", "acc-1"}}),
                       asio::use_future);
    // The close is left unanswered; the engine's end fails it, and the account is let through.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    kill_engine();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_FALSE(gate.closing("acc-1"));
}

// An engine that never answers the leaving doctor's close keeps the next doctor waiting for
// the hold's limit at most, not for as long as the engine stays silent.
TEST_F(SessionGateCases, TheNextDoctorWaitsNoLongerThanTheHoldsLimit) {
    doctor::change_to("dr-a");
    ASSERT_EQ(enter(doctor::signed_in(), "session.attach", {{"accountId", "acc-1"}}), std::nullopt);
    doctor::change_to("dr-b");
    ASSERT_TRUE(gate.closing("acc-1"));
    auto waiting = asio::co_spawn(
        app.runtime().io(),
        entering(doctor::signed_in(), "session.check", {{"accountId", "acc-1"}}), asio::use_future);
    // Far past the hold's limit, short of the time-out of the close the engine leaves waiting.
    static_assert(hbys::kHoldLimit * 5 < hbys::kEndTimeout);
    ASSERT_EQ(waiting.wait_for(hbys::kHoldLimit * 5), std::future_status::ready)
        << "the next doctor waited for a close the engine never answers";
    // Nothing is asked of a session the engine may not have closed yet: the check is refused,
    // while a login of the next doctor's own goes on.
    EXPECT_EQ(waiting.get(), Refused::account_closing);
    EXPECT_TRUE(gate.closing("acc-1"));
    EXPECT_EQ(enter(doctor::signed_in(), "session.attach", {{"accountId", "acc-1"}}), std::nullopt);
    // The close went to the engine ahead of the next doctor's requests, and the end of the
    // login browser after it.
    auto sent = sent_since(0);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], (Sent{"session.close", {{"accountId", "acc-1"}}}));
    EXPECT_EQ(sent.back(), (Sent{"browser.close", nullptr}));
}

// A capture the engine answers with just as its doctor's scope ends (the change landing between
// the answer and its record) is discarded then, never kept under a turn nobody ends again.
TEST_F(SessionGateCases, ACaptureThatComesAfterItsDoctorLeftIsDiscarded) {
    doctor::change_to("dr-a");
    const ordered_json payload{{"accountId", "acc-1"}};
    auto pass = run_task(app.runtime(), authorizing(doctor::signed_in(), payload));
    ASSERT_TRUE(pass.has_value());
    doctor::change_to("dr-b");
    (void)sent_since(0);  // what the change sent is in the log now
    const auto before = log().size();
    pass->keep_capture("cap-late");
    EXPECT_EQ(sent_since(before),
              (std::vector<Sent>{{"capture.discard", {{"captureId", "cap-late"}}}}));
    // Kept before the end: discarded by the end, once.
    const auto a_again = doctor::change_to("dr-a");
    ASSERT_TRUE(a_again);
    const ordered_json other{{"accountId", "acc-2"}};
    auto kept = run_task(app.runtime(), authorizing(doctor::signed_in(), other));
    ASSERT_TRUE(kept.has_value());
    kept->keep_capture("cap-kept");
    const auto at_end = log().size();
    doctor::change_to("dr-b");
    auto ended = sent_since(at_end);
    EXPECT_EQ(std::ranges::count(ended, Sent{"capture.discard", {{"captureId", "cap-kept"}}}), 1)
        << ::testing::PrintToString(ended);
}

}  // namespace
}  // namespace nuvak
