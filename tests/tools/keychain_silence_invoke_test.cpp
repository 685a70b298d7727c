// End-to-end: a keychain that does not answer, through the headless runner. A bus that accepts
// and never answers, and a keyring daemon stopped for a while: the work that needs no keychain
// answers while it is silent, the silence is found once and said once, every keychain command
// then answers at once, the program ends at once, and a keyring that answers again is used from
// then on (the device key's late steps, the SMTP password's move).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "services/keys/keyring.hpp"
#include "services/ledger/ledger_db.hpp"
#include "services/settings/config.hpp"
#include "support/invoke_home.hpp"
#include "support/liveness_only_keychain.hpp"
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
// device key is in the keychain alone, the ledger is in memory until it answers; with nobody
// signed in the wallet mirror refuses at once).
void expect_answered_without_the_keychain(testing::InvokeProcess& app, const fs::path& home) {
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, ordered_json>>{
             {"run_list", ordered_json::object()},
             {"patient_list", ordered_json::object()},
             {"index_read", ordered_json::object()},
             {"config_get", {{"key", "general"}}},
             {"file_exists", {{"filePath", home.string()}}},
         }) {
        auto a = app.call(cmd, args);
        EXPECT_EQ(a["ok"], true) << cmd << ": " << a;
    }
    EXPECT_EQ(error_of(app.call("ledger_list")), ledger_text::kNoDoctor);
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
    // With nobody signed in no saved password is anybody's: answered without the keychain.
    auto info = app.answer(101);
    EXPECT_EQ(info["ok"], true) << info;
    EXPECT_EQ(info["value"]["hasSaved"], false) << info;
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

// A keychain that answers its liveness question but leaves every call waiting (an unlock window
// nobody answers), on a fresh start whose device key is still to be made: the storage work sent
// at the start waits no longer than the answer limit for the device key's first try, and a note
// whose key only the keychain could hold waits for it no longer either, nor does the work sent
// behind it. (The keychain's own calls end only at its bus's time-out, well after the answer
// waits of this test.)
TEST(InvokeHalfSilentKeychain, StorageWorkWaitsNoLongerThanTheAnswerLimit) {
    testing::LivenessOnlyKeychain keychain;
    if (keychain.address().empty())
        GTEST_SKIP() << "no Secret Service of the test's own: " << keychain.why_not();
    ScratchDir home;
    testing::InvokeProcess app(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", keychain.address()}});
    const auto within = std::chrono::seconds(15);
    for (const char* cmd : {"run_list", "patient_list"}) {
        auto a = app.call(cmd, ordered_json::object(), within);
        EXPECT_EQ(a["ok"], true) << cmd << ": " << a;
    }
    EXPECT_EQ(error_of(app.call("ledger_list", ordered_json::object(), within)),
              ledger_text::kNoDoctor);

    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}}, within)["ok"], true);
    app.send(
        {{"id", 900}, {"cmd", "note_write"}, {"args", {{"patientId", "p1"}, {"text", "not"}}}});
    app.send({{"id", 901}, {"cmd", "run_list"}, {"args", json::object()}});
    app.send({{"id", 902}, {"cmd", "patient_list"}, {"args", json::object()}});
    auto note = app.answer(900, within);
    EXPECT_EQ(note["ok"], false) << note;
    EXPECT_NE(error_of(note).find(keyring_text::kTimeout), std::string::npos) << note;
    EXPECT_EQ(app.answer(901, within)["ok"], true);
    EXPECT_EQ(app.answer(902, within)["ok"], true);
    // Asked again, the note waits no longer: its key's read is still in flight.
    auto again = app.call("note_write", {{"patientId", "p1"}, {"text", "not"}}, within);
    EXPECT_EQ(again["ok"], false) << again;

    // The end lets the keychain lane's calls end first, at the bus's own time-out.
    app.close_input();
    EXPECT_EQ(app.wait_exit(std::chrono::minutes(2)), 0);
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
    EXPECT_EQ(info["ok"], true) << info;
    EXPECT_EQ(info["value"]["hasSaved"], false) << info;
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

// A private session bus with the system's service folders and no keyring daemon running: the
// Secret Service is started on demand and has no keyring to keep entries in. That keychain is
// unavailable, never "no key anywhere", and no key is made for it.
TEST(InvokeAbsentKeychain, ASecretServiceWithoutAKeyringIsUnavailable) {
    ScratchDir home;
    for (const char* sub : {"bus-home", "bus-data", "bus-run"})
        fs::create_directories(home.path() / sub);
    ::chmod((home.path() / "bus-run").c_str(), 0700);
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" +
                            (home.path() / "bus-home").string() + "' XDG_DATA_HOME='" +
                            (home.path() / "bus-data").string() + "' XDG_RUNTIME_DIR='" +
                            (home.path() / "bus-run").string() + "' ";
    std::string out;
    if (std::FILE* p = ::popen((env + "dbus-daemon --session --fork --print-address=1 "
                                      "--print-pid=1 2>/dev/null")
                                   .c_str(),
                               "r")) {
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    const auto nl = out.find('\n');
    if (nl == std::string::npos) GTEST_SKIP() << "no private session bus could be started";
    const std::string address = out.substr(0, nl);
    const pid_t bus_pid = std::atoi(out.c_str() + nl + 1);
    struct Ends {
        pid_t pid;
        ~Ends() {
            if (pid > 0) ::kill(pid, SIGTERM);
        }
    } ends{bus_pid};

    testing::InvokeProcess app(home.path(), {{"DBUS_SESSION_BUS_ADDRESS", address}});
    auto state = app.call("crypto_probe_key_state", {{"userId", nullptr}});
    EXPECT_EQ(state["value"], "KeyringUnavailable") << state;
    // The doctor's key, with the doctor signed in as the page signs them in.
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    state = app.call("crypto_probe_key_state", {{"userId", "u1"}});
    EXPECT_EQ(state["value"], "KeyringUnavailable") << state;
    auto made = app.call("crypto_provision_master_key", {{"userId", "u1"}});
    EXPECT_EQ(made["ok"], false) << made;
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/nuvak/credentials/.master-u1.primary"));
}

}  // namespace
}  // namespace nuvak
