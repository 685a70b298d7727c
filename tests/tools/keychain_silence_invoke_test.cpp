// End-to-end: a keychain that does not answer, through the headless runner. A bus that accepts
// and never answers, and a keyring daemon stopped for a while: the work that needs no keychain
// answers while it is silent, the silence is found once and said once, every keychain command
// then answers at once, the program ends at once, and a keyring that answers again is used from
// then on (the device key's late steps, the SMTP password's move).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/cloud/ledger_db.hpp"
#include "services/keys/keyring.hpp"
#include "services/settings/config.hpp"
#include "support/invoke_home.hpp"
#include "support/private_bus.hpp"
#include "util/base64.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::InvokeHome;
using testing::ScratchDir;

// Waits for a condition the child makes true; the limit only bounds a failing wait.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string settings_with_smtp_password() {
    auto config = json::parse(write_config_text(default_config()));
    config["email"]["username"] = "hekim@örnek";
    config["email"]["password"] = "gizli-smtp-parola";
    return config.dump(2);
}

long count_of(const std::string& text, std::string_view what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string error_of(const json& answer) {
    return answer.contains("error") && answer["error"].is_string()
               ? answer["error"].get<std::string>()
               : answer.dump();
}

// The work every test sends while the keychain is silent: none of it reads the keychain (the
// device key is in the keychain alone, the ledger is in memory until it answers).
void expect_answered_without_the_keychain(testing::InvokeProcess& app, const fs::path& home) {
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, ordered_json>>{
             {"run_list", ordered_json::object()},
             {"patient_list", ordered_json::object()},
             {"index_read", ordered_json::object()},
             {"ledger_list", ordered_json::object()},
             {"config_get", {{"key", "general"}}},
             {"file_exists", {{"filePath", home.string()}}},
         }) {
        auto a = app.call(cmd, args);
        EXPECT_EQ(a["ok"], true) << cmd << ": " << a;
    }
}

// A bus that accepts and never answers, on a first start with an SMTP password still in the
// settings: nothing that needs no keychain waits for it, its silence is found once and said once,
// the keychain commands answer (at once, after the first), and the program ends at once.
TEST(InvokeSilentKeychain, NothingWaitsOnAKeychainThatNeverAnswers) {
    ScratchDir home;
    home.write(".local/share/nuvak/config.json", settings_with_smtp_password());
    testing::SilentSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    testing::InvokeProcess app(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // The sign-in screen's start question and a saved-password question, sent first.
    app.send({{"id", 100}, {"cmd", "cloud_get_last_user"}, {"args", json::object()}});
    app.send({{"id", 101}, {"cmd", "hbys_get_credentials_info"}, {"args", json::object()}});
    expect_answered_without_the_keychain(app, home.path());

    // The keychain commands are answered too: the silence is found, not waited out.
    EXPECT_EQ(app.answer(100)["ok"], true);
    auto info = app.answer(101);
    EXPECT_EQ(info["ok"], false);
    EXPECT_NE(error_of(info).find(keyring_text::kSilent), std::string::npos) << info;
    auto listed = app.call("hbys_accounts_list");
    EXPECT_EQ(listed["ok"], true) << listed;
    auto key = app.call("crypto_probe_key_state");
    EXPECT_EQ(key["value"], "KeyringUnavailable") << key;

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    const auto log = ScratchDir::read(app.log_file());
    EXPECT_EQ(count_of(log, keyring_text::kSilentLog), 1) << log;
    // The move failed; the password stays in the file for a keychain that answers.
    EXPECT_NE(
        ScratchDir::read(home.path() / ".local/share/nuvak/config.json").find("gizli-smtp-parola"),
        std::string::npos);
}

// Continues a stopped process when the test ends in any way.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
    ~Stopped() { resume(); }
    void resume() {
        if (pid > 0) ::kill(std::exchange(pid, -1), SIGCONT);
    }
};

using InvokePausedKeyring = InvokeHome;

// The keyring daemon stopped before the start and continued later, with the device key in the
// keychain alone and an SMTP password still in the settings: while it is stopped, the lists, the
// ledger and the settings answer and the keychain commands fail at once; once it answers again,
// the device key's files and canary are written, the ledger moves to its file, the SMTP password
// moves into the keychain, and the keychain commands are answered from it.
TEST_F(InvokePausedKeyring, AKeyringThatAnswersAgainIsUsedFromThenOn) {
    const std::string raw(32, 'K');
    keyring_.store("nuvak.master", "default",
                   util::base64_encode(
                       std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())));
    home_.write(".local/share/nuvak/config.json", settings_with_smtp_password());
    const pid_t daemon = keyring_.daemon_pid();
    ASSERT_GT(daemon, 0);
    Stopped stopped(daemon);

    auto app = start();
    expect_answered_without_the_keychain(app, home_.path());
    auto info = app.call("hbys_get_credentials_info");
    EXPECT_EQ(info["ok"], false);
    EXPECT_NE(error_of(info).find(keyring_text::kSilent), std::string::npos) << info;
    EXPECT_EQ(app.call("crypto_probe_key_state")["value"], "KeyringUnavailable");
    // Still stopped: nothing of the key or the ledger has been written.
    EXPECT_FALSE(fs::exists(creds() / ".master-default.primary"));
    EXPECT_FALSE(fs::exists(app_dir() / "ledger.db"));

    stopped.resume();
    EXPECT_TRUE(eventually([&] {
        return fs::exists(creds() / ".master-default.primary") &&
               log_count(ledger_text::kMovedToFile) == 1 &&
               keyring_.lookup("nuvak.email", "hekim@örnek") == "gizli-smtp-parola";
    })) << log_text();
    EXPECT_EQ(ScratchDir::read(creds() / ".master-default.primary"), raw);
    EXPECT_TRUE(fs::exists(app_dir() / "ledger.db"));
    EXPECT_EQ(app.call("hbys_get_credentials_info")["ok"], true);
    EXPECT_EQ(app.call("crypto_probe_key_state")["value"], "Present");
    auto email = app.call("config_get", {{"key", "email"}})["value"];
    EXPECT_EQ(email["password"], "");

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(log_count(keyring_text::kSilentLog), 1);
    EXPECT_EQ(log_count(keyring_text::kAnsweringAgainLog), 1);
    EXPECT_EQ(log_text().find("gizli-smtp-parola"), std::string::npos);
    EXPECT_EQ(ScratchDir::read(app_dir() / "config.json").find("gizli-smtp-parola"),
              std::string::npos);
}

}  // namespace
}  // namespace nuvak
