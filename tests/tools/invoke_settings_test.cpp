// End-to-end: settings, the settings file and the install identity through the headless runner,
// each test in its own home with its own keyring.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "services/settings/config.hpp"
#include "support/invoke_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::InvokeHome;
using testing::ScratchDir;

using InvokeSettings = InvokeHome;

// The derived identifier for `purpose`, computed with Node's crypto over the secret file.
std::string node_install_uuid(const fs::path& secret_file, const std::string& purpose) {
    // The script keys an HMAC-SHA256 with the secret file's raw bytes, hashes the purpose's UTF-8
    // bytes and keeps the first 16 bytes. It forces byte 6 to version 4 and byte 8 to variant 10,
    // so a byte 6 of 0xab becomes 0x4b and a byte 8 of 0xff becomes 0xbf. It then prints the hex
    // as 8-4-4-4-12 groups.
    const std::string script =
        "const c=require('crypto'),fs=require('fs');"
        "const b=c.createHmac('sha256',fs.readFileSync(process.argv[1]))"
        ".update(Buffer.from(process.argv[2],'utf8')).digest().subarray(0,16);"
        "b[6]=(b[6]&0x0f)|0x40;b[8]=(b[8]&0x3f)|0x80;const h=b.toString('hex');"
        "process.stdout.write([h.slice(0,8),h.slice(8,12),h.slice(12,16),h.slice(16,20),"
        "h.slice(20)].join('-'));";
    // Inside the script, process.argv[1] is the secret file and process.argv[2] is the purpose,
    // each passed as its own single-quoted shell word.
    std::string cmd = "node -e \"" + script + "\" '" + secret_file.string() + "' '" + purpose + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("node did not start");
    std::string out;
    char buf[256];
    // Reads until fread returns 0 and appends exactly the n bytes read, so output longer than the
    // buffer is kept whole.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose gives node's exit status; any non-zero status throws, with whatever node printed in
    // the message.
    if (::pclose(p) != 0) throw std::runtime_error("node failed: " + out);
    // The script uses stdout.write with no newline, so the text compares directly with the JSON
    // string installId.
    return out;
}

// Every section is set and read back, read again by a second process, and the file's bytes are
// then checked for mode, order and layout.
TEST_F(InvokeSettings, ChangedSectionsSurviveARestartAndTheFileKeepsItsForm) {
    struct Case {
        std::string key;
        json value;
        // The cloud case shows that fields left out come back with defaults: an empty knownEmails
        // and a refreshIntervalSec of 86400.
        json answer;  // config_get afterwards
    };
    const std::vector<Case> cases = {
        {"cloud",
         {{"apiUrl", "https://a"}},
         {{"apiUrl", "https://a"}, {"knownEmails", json::array()}, {"refreshIntervalSec", 86400}}},
        {"automations",
         {{"b", 1}, {"a", {{"d", 1}, {"c", 2}}}},
         {{"a", {{"c", 2}, {"d", 1}}}, {"b", 1}}},
        {"general",
         {{"language", "en"}, {"startMinimized", true}, {"closeToTray", false}},
         {{"closeToTray", false}, {"language", "en"}, {"startMinimized", true}}},
        // A password sent with the section is never stored, and the answer never shows one.
        {"email",
         {{"smtp_host", "smtp.örnek"},
          {"smtp_port", 465},
          {"username", "hekim"},
          {"password", "gönderilen-parola"},
          {"recipient", "nobet@örnek"}},
         {{"password", ""},
          {"recipient", "nobet@örnek"},
          {"smtp_host", "smtp.örnek"},
          {"smtp_port", 465},
          {"username", "hekim"}}},
    };
    {
        auto app = start();
        for (const auto& c : cases) {
            auto set = app.call("config_set", {{"key", c.key}, {"value", c.value}});
            // A successful set answers ok with a null value; only config_get gives the stored
            // form.
            EXPECT_EQ(set["ok"], true) << c.key << " " << set;
            EXPECT_EQ(set["value"], nullptr) << c.key;
            EXPECT_EQ(app.call("config_get", {{"key", c.key}})["value"], c.answer) << c.key;
        }
        // Closing input ends the process and exit code 0 is required, so the file is complete
        // before the second start reads it.
        app.close_input();
        ASSERT_EQ(app.wait_exit(), 0);
    }
    {
        // The second process only reads, so any matching answer comes from the file the first one
        // wrote.
        auto app = start();
        for (const auto& c : cases)
            EXPECT_EQ(app.call("config_get", {{"key", c.key}})["value"], c.answer) << c.key;
    }

    auto file = ScratchDir::read(app_dir() / "config.json");
    EXPECT_EQ(mode_of(app_dir() / "config.json"), 0600u);
    // The file ends on the closing brace with no trailing newline.
    EXPECT_TRUE(file.ends_with("\n}")) << "no newline after the final brace";
    EXPECT_EQ(file.find("gönderilen-parola"), std::string::npos);
    // The email section keeps a password key, but always with an empty string.
    EXPECT_NE(file.find("\"password\": \"\""), std::string::npos);
    // Sections in their declared order; objects inside opaque values sorted by key.
    std::vector<size_t> at;
    // hbys and alarm were never set here but must still appear. Because npos is the largest
    // size_t, a missing name anywhere but last breaks the sort, and a missing last name fails the
    // npos check.
    for (const char* s :
         {"\"general\"", "\"hbys\"", "\"alarm\"", "\"email\"", "\"cloud\"", "\"automations\""})
        at.push_back(file.find(s));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << file;
    // This shows two-space indentation, automations as the final section, and its nested keys a/b
    // and c/d sorted although they were sent as b, a and d, c.
    EXPECT_TRUE(
        file.ends_with("  \"automations\": {\n    \"a\": {\n      \"c\": 2,\n      \"d\": 1\n"
                       "    },\n    \"b\": 1\n  }\n}"))
        << file;
}

TEST_F(InvokeSettings, RejectedChangesLeaveTheFileAsItWas) {
    auto app = start();
    // This save makes sure a file exists, so the rejections below are compared against real bytes.
    ASSERT_EQ(app.call("config_set", {{"key", "hbys"}, {"value", {{"url", "http://x/"}}}})["ok"],
              true);
    const auto before = ScratchDir::read(app_dir() / "config.json");

    struct Case {
        json args;
        std::string error;
    };
    // Each value is refused by type checking: general lacks a required field, automations cannot
    // be null, and alarm's 120.0 stays a float in the JSON, which does not fit a u32.
    const std::vector<Case> cases = {
        {{{"key", "general"}, {"value", {{"language", "en"}}}}, "missing field `startMinimized`"},
        {{{"key", "automations"}, {"value", nullptr}}, "invalid type: null, expected a map"},
        {{{"key", "alarm"}, {"value", json::parse(R"({"alarm_duration_seconds": 120.0})")}},
         "invalid type: floating point `120.0`, expected u32"},
    };
    for (const auto& c : cases) {
        auto a = app.call("config_set", c.args);
        EXPECT_EQ(a["ok"], false) << c.args;
        EXPECT_EQ(a["error"], c.error) << c.args;
        // A rejected change must leave the file byte for byte as it was.
        EXPECT_EQ(ScratchDir::read(app_dir() / "config.json"), before) << c.args;
    }
    // Names are exact: another casing is no section.
    EXPECT_EQ(app.call("config_get", {{"key", "Hbys"}})["value"], nullptr);
    EXPECT_EQ(app.call("config_get", {{"key", "hbys"}})["value"], (json{{"url", "http://x/"}}));
}

TEST_F(InvokeSettings, AnUnreadableSettingsFileIsSetAsideAtTheFirstSave) {
    // Truncated JSON, so the file cannot be parsed at all.
    const std::string damaged = "{\"general\": {\"language\": \"de\",";
    home_.write(".local/share/nuvak/config.json", damaged);
    auto app = start();
    // The answer is the defaults (language tr); the readable-looking "de" in the damaged file is
    // not used.
    EXPECT_EQ(app.call("config_get", {{"key", "general"}})["value"],
              (json{{"closeToTray", true}, {"language", "tr"}, {"startMinimized", false}}));
    EXPECT_EQ(ScratchDir::read(app_dir() / "config.json"), damaged) << "reading writes nothing";

    // The first save, and not the start, is what moves the damaged file aside.
    ASSERT_EQ(app.call("config_set", {{"key", "hbys"}, {"value", {{"url", "http://y/"}}}})["ok"],
              true);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(app_dir()))
        if (e.path().filename().string().starts_with("config.json.bozuk-"))
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // The suffix after config.json.bozuk- must be digits only.
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                                 std::regex(R"(config\.json\.bozuk-[0-9]+)")));
    // The damaged file is set aside with its bytes unchanged.
    EXPECT_EQ(ScratchDir::read(aside[0]), damaged);
    // The log masks long digit runs, the stamp among them.
    EXPECT_EQ(log_count("[config] ayar dosyası okunamadı, kenara alındı: config.json.bozuk-"), 1);
    // The new file holds the value saved after the move.
    EXPECT_NE(ScratchDir::read(app_dir() / "config.json").find("http://y/"), std::string::npos);
}

TEST_F(InvokeSettings, InstallSecretAndDerivedIdentifiers) {
    const auto secret_file = app_dir() / "install-secret";
    // The version nibble 4 and the variant character 8, 9, a or b match the bits the Node script
    // forces.
    const std::regex uuid_v4(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    json first;
    {
        auto app = start();
        // A doctor's identifier goes only to that doctor signed in, as the page signs them in.
        auto as = [&](const json& user, const json& args) {
            EXPECT_EQ(app.call("set_current_user", {{"userId", user}})["ok"], true) << user;
            return app.call("client_identity", args)["value"];
        };
        first = as("u1", {{"userId", "u1"}});
        auto upper = as("U1", {{"userId", "U1"}});
        auto none = as(nullptr, json::object());
        // With nobody signed in, there is no installId.
        EXPECT_EQ(none["installId"], nullptr);
        ASSERT_TRUE(first["installId"].is_string()) << first;
        EXPECT_TRUE(std::regex_match(first["installId"].get<std::string>(), uuid_v4)) << first;
        // The purpose is "usage:" followed by the user id exactly as given.
        EXPECT_EQ(first["installId"], node_install_uuid(secret_file, "usage:u1"));
        EXPECT_EQ(upper["installId"], node_install_uuid(secret_file, "usage:U1"));
        EXPECT_NE(upper["installId"], first["installId"]) << "the purpose keeps its case";
    }
    // The secret is 32 bytes with mode 0600.
    EXPECT_EQ(fs::file_size(secret_file), 32u);
    EXPECT_EQ(mode_of(secret_file), 0600u);
    // Making a new secret also leaves an empty updater-first-check marker.
    ASSERT_TRUE(fs::exists(app_dir() / "updater-first-check"));
    EXPECT_EQ(fs::file_size(app_dir() / "updater-first-check"), 0u);
    EXPECT_EQ(log_count("[install-id]"), 0) << "a first secret is made silently";

    // A valid secret is kept and nothing beside it is touched.
    const auto secret = ScratchDir::read(secret_file);
    // The marker is removed so the next run can show that keeping a valid secret does not make it
    // again.
    fs::remove(app_dir() / "updater-first-check");
    {
        auto app = start();
        ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
        EXPECT_EQ(app.call("client_identity", {{"userId", "u1"}})["value"], first);
    }
    EXPECT_EQ(ScratchDir::read(secret_file), secret);
    EXPECT_FALSE(fs::exists(app_dir() / "updater-first-check"));
}

TEST_F(InvokeSettings, ADamagedInstallSecretIsReplaced) {
    // Lengths 0, 31 and 33 are all wrong, because only 32 bytes is accepted.
    for (size_t length : {0u, 31u, 33u}) {
        home_.write(".local/share/nuvak/install-secret", std::string(length, 'k'));
        // An install-id file beside the secret must be gone after the start.
        home_.write(".local/share/nuvak/install-id", "old-layout-id");
        fs::remove(app_dir() / "updater-first-check");
        // The warning count is taken before the start, so each pass expects exactly one more.
        const auto warnings = log_count("[install-id] kurulum sırrı bozuk, yenisi üretiliyor");

        auto app = start();
        ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
        auto id = app.call("client_identity", {{"userId", "u1"}})["value"]["installId"];
        const auto secret_file = app_dir() / "install-secret";
        EXPECT_EQ(fs::file_size(secret_file), 32u) << length;
        EXPECT_EQ(mode_of(secret_file), 0600u) << length;
        EXPECT_EQ(id, node_install_uuid(secret_file, "usage:u1")) << length;
        EXPECT_FALSE(fs::exists(app_dir() / "install-id")) << length;
        // Replacing the secret recreates the marker, as the first secret did.
        EXPECT_TRUE(fs::exists(app_dir() / "updater-first-check")) << length;
        // An empty file is a secret of the wrong length as well.
        EXPECT_EQ(log_count("[install-id] kurulum sırrı bozuk, yenisi üretiliyor"), warnings + 1)
            << length;
    }
}

}  // namespace
}  // namespace nuvak
