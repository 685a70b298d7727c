/*
 * Tests the application settings file from reading to writing to concurrent updates.
 * parse_nuvak_config accepts only complete, strictly typed JSON: integers within the range of
 * their field, no duplicate keys, and nothing after the object. A few absent members fall back to
 * defaults. load_config turns a missing file into the default record, and an unreadable file into
 * the default record flagged unreadable. save_config writes the file atomically with mode 0600.
 * ConfigState holds the path together with the loaded record. update_config_section checks a whole
 * section, replaces it in memory and then saves. read_config_value returns a copy of one section.
 * A forked-writer crash test checks that a writer killed at any point leaves a file that loads.
 */
#include "services/settings/config.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/log.hpp"
#include "support/temp_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::file_mode;
using ::testing::HasSubstr;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

// The default record exactly as the file holds it (the HBYS and cloud addresses are build
// settings).
const std::string kDefaultFile = R"({
  "general": {
    "language": "tr",
    "startMinimized": false,
    "closeToTray": true
  },
  "hbys": {
    "url": ")" + std::string(kDefaultHbysUrl) +
                                 R"("
  },
  "alarm": {
    "notifications": [],
    "scheduled_notifications": [],
    "alarm_duration_seconds": 120,
    "snooze_duration_minutes": 10,
    "reminder_minutes": 30,
    "alarm_sound": "classic",
    "alarm_volume": 80,
    "email_on_arrival": false,
    "polling_interval_seconds": 60
  },
  "email": {
    "smtp_host": "smtp.nuvak.app",
    "smtp_port": 587,
    "username": "",
    "password": "",
    "recipient": ""
  },
  "cloud": {
    "apiUrl": ")" + std::string(kDefaultApiUrl) +
                                 R"(",
    "refreshIntervalSec": 86400,
    "knownEmails": []
  },
  "automations": {}
})";

// A complete file with values other than the defaults, as an editable JSON value.
ordered_json sample_file() {
    // Every member differs from the defaults. The first notification has its keys out of order,
    // and alarm_volume is 150, which shows that the only limit applied is the u32 range.
    return ordered_json::parse(R"({
      "general": {"language": "en", "startMinimized": true, "closeToTray": false},
      "hbys": {"url": "http://his.local/"},
      "alarm": {"notifications": [{"b": 1, "a": 2}], "scheduled_notifications": [3],
                "alarm_duration_seconds": 5, "snooze_duration_minutes": 6, "reminder_minutes": 7,
                "alarm_sound": "bell", "alarm_volume": 150, "email_on_arrival": true,
                "polling_interval_seconds": 90},
      "email": {"smtp_host": "mail.local", "smtp_port": 25, "username": "dr", "password": "",
                "recipient": "dr@hastane.local"},
      "cloud": {"apiUrl": "https://c.local", "refreshIntervalSec": 60, "knownEmails": ["a@b.c"]},
      "automations": {"rounds": {"enabled": true}}
    })");
}

// The same values as the sample file. The notification is a plain json object, so the order of its
// keys does not affect equality.
NuvakConfig sample_record() {
    NuvakConfig c;
    c.general = {"en", true, false};
    c.hbys.url = "http://his.local/";
    c.alarm.notifications = {json{{"a", 2}, {"b", 1}}};
    c.alarm.scheduled_notifications = {json(3)};
    c.alarm.alarm_duration_seconds = 5;
    c.alarm.snooze_duration_minutes = 6;
    c.alarm.reminder_minutes = 7;
    c.alarm.alarm_sound = "bell";
    c.alarm.alarm_volume = 150;
    c.alarm.email_on_arrival = true;
    c.alarm.polling_interval_seconds = 90;
    c.email = {"mail.local", 25, "dr", "", "dr@hastane.local"};
    c.cloud = {"https://c.local", 60, {"a@b.c"}};
    c.automations = {{"rounds", {{"enabled", true}}}};
    return c;
}

// Applies one edit to the sample file and returns it pretty-printed with an indent of two.
std::string with(const std::function<void(ordered_json&)>& change) {
    auto f = sample_file();
    change(f);
    return f.dump(2);
}

// Sets the key to a marker string, then replaces the first quoted marker (4 characters) in the
// compact dump with the raw text. This lets a case write JSON that no json value can hold, such as
// duplicate keys, 80.0, 8e1, -0 or bytes that are not valid UTF-8.
std::string with_field(const std::string& section, const std::string& key, const std::string& raw) {
    auto f = sample_file();
    f[section][key] = "@@";
    std::string text = f.dump();
    text.replace(text.find("\"@@\""), 4, raw);
    return text;
}

// Each case is written to the file and loaded. An unreadable case must give the default record
// with the unreadable flag set. parse_nuvak_config must agree on whether the text reads, and
// loading must leave the file's bytes as they were.
TEST(ConfigRecord, ReadingRules) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<NuvakConfig> record;  // none: unreadable, the default record is used
    };
    auto sample = sample_record();
    auto changed = [&](const std::function<void(NuvakConfig&)>& f) {
        auto c = sample;
        f(c);
        return std::optional<NuvakConfig>(c);
    };
    // Only cloud, automations and the two alarm lists may be absent, and each has its own default.
    // Numbers must be integers within the field's type: u32 for alarm_volume, u16 for smtp_port
    // and u64 for refreshIntervalSec. Even whole-valued float forms are refused, while -0 reads as
    // 0. White space around the object is allowed only as space, tab, CR and LF, so a byte order
    // mark or a form feed makes the file unreadable.
    std::vector<Case> cases = {
        {"complete", with([](auto&) {}), sample},
        {"four required sections", with([](auto& f) {
             f.erase("cloud");
             f.erase("automations");
         }),
         changed([](auto& c) {
             // An absent cloud section becomes default_cloud_config, and absent automations become
             // an empty object.
             c.cloud = default_cloud_config();
             c.automations = json::object();
         })},
        {"no general", with([](auto& f) { f.erase("general"); }), std::nullopt},
        {"no hbys", with([](auto& f) { f.erase("hbys"); }), std::nullopt},
        {"no alarm", with([](auto& f) { f.erase("alarm"); }), std::nullopt},
        {"no email", with([](auto& f) { f.erase("email"); }), std::nullopt},
        {"general without closeToTray", with([](auto& f) { f["general"].erase("closeToTray"); }),
         std::nullopt},
        {"cloud only apiUrl", with([](auto& f) {
             f["cloud"] = {{"apiUrl", "https://x"}};
         }),
         changed([](auto& c) {
             // Inside cloud only apiUrl is required: the refresh interval defaults to 86400 and
             // the known emails to an empty list.
             c.cloud = {"https://x", 86400, {}};
         })},
        {"cloud without apiUrl", with([](auto& f) { f["cloud"].erase("apiUrl"); }), std::nullopt},
        {"alarm without lists", with([](auto& f) {
             f["alarm"].erase("notifications");
             f["alarm"].erase("scheduled_notifications");
         }),
         changed([](auto& c) {
             c.alarm.notifications.clear();
             c.alarm.scheduled_notifications.clear();
         })},
        {"alarm without alarm_sound", with([](auto& f) { f["alarm"].erase("alarm_sound"); }),
         std::nullopt},
        {"email without password", with([](auto& f) { f["email"].erase("password"); }),
         std::nullopt},
        {"volume 80.0", with_field("alarm", "alarm_volume", "80.0"), std::nullopt},
        {"volume 80.5", with_field("alarm", "alarm_volume", "80.5"), std::nullopt},
        {"volume 8e1", with_field("alarm", "alarm_volume", "8e1"), std::nullopt},
        {"volume -1", with_field("alarm", "alarm_volume", "-1"), std::nullopt},
        {"volume 2^32", with_field("alarm", "alarm_volume", "4294967296"), std::nullopt},
        {"volume u32 max", with_field("alarm", "alarm_volume", "4294967295"),
         changed([](auto& c) { c.alarm.alarm_volume = 4294967295u; })},
        {"volume -0", with_field("alarm", "alarm_volume", "-0"),
         changed([](auto& c) { c.alarm.alarm_volume = 0; })},
        {"volume as text", with_field("alarm", "alarm_volume", "\"80\""), std::nullopt},
        {"smtp_port 70000", with_field("email", "smtp_port", "70000"), std::nullopt},
        {"smtp_port 65535", with_field("email", "smtp_port", "65535"),
         changed([](auto& c) { c.email.smtp_port = 65535; })},
        {"refresh u64 max", with_field("cloud", "refreshIntervalSec", "18446744073709551615"),
         changed([](auto& c) { c.cloud.refresh_interval_sec = 18446744073709551615ull; })},
        {"refresh above u64", with_field("cloud", "refreshIntervalSec", "18446744073709551616"),
         std::nullopt},
        {"refresh null", with_field("cloud", "refreshIntervalSec", "null"), std::nullopt},
        {"bool as text", with_field("general", "startMinimized", "\"true\""), std::nullopt},
        {"bool as number", with_field("alarm", "email_on_arrival", "1"), std::nullopt},
        {"url as number", with_field("hbys", "url", "5"), std::nullopt},
        {"empty texts accepted", with([](auto& f) {
             f["hbys"]["url"] = "";
             f["general"]["language"] = "";
         }),
         changed([](auto& c) {
             c.hbys.url = "";
             c.general.language = "";
         })},
        {"notifications null", with_field("alarm", "notifications", "null"), std::nullopt},
        {"notifications object", with_field("alarm", "notifications", "{}"), std::nullopt},
        {"knownEmails of numbers", with_field("cloud", "knownEmails", "[1]"), std::nullopt},
        {"automations null", with([](auto& f) { f["automations"] = nullptr; }), std::nullopt},
        {"automations array", with([](auto& f) { f["automations"] = ordered_json::array(); }),
         std::nullopt},
        {"section not an object", with([](auto& f) { f["hbys"] = "http://x/"; }), std::nullopt},
        {"unknown keys everywhere", with([](auto& f) {
             f["extra"] = 1;
             f["general"]["theme"] = "dark";
             f["hbys"]["accounts"] = ordered_json::array();
             f["hbys"]["activeAccountId"] = "a1";
         }),
         sample},
        {"duplicate key in general", with_field("general", "language", R"("tr", "language": "en")"),
         std::nullopt},
        {"duplicate key inside an automation value",
         with_field("automations", "x", R"({"k": 1, "k": 2})"), std::nullopt},
        {"text after the object", with([](auto&) {}) + " x", std::nullopt},
        {"second object after the first", with([](auto&) {}) + "{}", std::nullopt},
        {"white space around", " \t\r\n" + with([](auto&) {}) + "\n\r\t ", sample},
        {"byte order mark", "\xEF\xBB\xBF" + with([](auto&) {}), std::nullopt},
        {"form feed around", "\f" + with([](auto&) {}), std::nullopt},
        {"not UTF-8", with_field("general", "language", "\"t\xFF\""), std::nullopt},
        {"non-ASCII text", with_field("general", "language", "\"Türkçe\""),
         changed([](auto& c) { c.general.language = "Türkçe"; })},
        {"array", "[]", std::nullopt},
        {"empty file", "", std::nullopt},
        {"only white space", "  \n", std::nullopt},
        {"cut short", with([](auto&) {}).substr(0, 200), std::nullopt},
    };
    // All cases share one file in a temporary home, and each write replaces the previous case's
    // text.
    TempHome home;
    auto path = home.app_dir() / "config.json";
    for (const auto& c : cases) {
        write_bytes(path, c.text);
        auto loaded = load_config(path);
        EXPECT_EQ(loaded.record, c.record.value_or(default_config())) << c.name;
        EXPECT_EQ(loaded.unreadable, !c.record.has_value()) << c.name;
        EXPECT_EQ(parse_nuvak_config(c.text).has_value(), c.record.has_value()) << c.name;
        EXPECT_EQ(read_bytes(path), c.text) << c.name << ": loading never writes";
    }
}

TEST(ConfigRecord, ReaderErrorsNameTheProblem) {
    struct Case {
        std::string text;
        std::string error;
    };
    std::vector<Case> cases = {
        {with([](auto& f) { f["general"].erase("closeToTray"); }), "missing field `closeToTray`"},
        {with([](auto& f) { f.erase("email"); }), "missing field `email`"},
        {with_field("alarm", "alarm_volume", "80.5"),
         "invalid type: floating point `80.5`, expected u32"},
        {with_field("email", "smtp_port", "70000"), "invalid value: integer `70000`, expected u16"},
        {with_field("alarm", "alarm_volume", "-1"), "invalid value: integer `-1`, expected u32"},
        {with([](auto& f) { f["automations"] = nullptr; }), "invalid type: null, expected a map"},
        {with_field("alarm", "notifications", "null"), "invalid type: null, expected a sequence"},
        {R"({"general": {"language": "tr", "language": "en"}})", "duplicate field `language`"},
    };
    for (const auto& c : cases) {
        auto r = parse_nuvak_config(c.text);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// A missing file gives the default record without the unreadable flag and creates no folder. A
// folder at the file's path counts as unreadable.
TEST(ConfigRecord, MissingOrFolderGiveTheDefaultRecord) {
    TempHome home;
    auto path = home.app_dir() / "config.json";
    auto missing = load_config(path);
    EXPECT_EQ(missing.record, default_config());
    EXPECT_FALSE(missing.unreadable);
    EXPECT_FALSE(fs::exists(home.app_dir())) << "loading creates nothing";

    fs::create_directories(path);
    auto folder = load_config(path);
    EXPECT_EQ(folder.record, default_config());
    EXPECT_TRUE(folder.unreadable);
}

// The default record's written form is the exact text above: two-space indent, members in declared
// order and no trailing line break. That text parses back to the same record.
TEST(ConfigRecord, WrittenFormOfTheDefaultRecord) {
    EXPECT_EQ(write_config_text(default_config()), kDefaultFile);
    EXPECT_EQ(parse_nuvak_config(kDefaultFile).value(), default_config());
}

TEST(ConfigRecord, WrittenFormSortsOpaqueObjectsAndKeepsDeclaredOrder) {
    auto c = default_config();
    c.automations = json::parse(R"({"b": 1, "a": {"d": 1, "c": [{"z": "ü", "y": "\n\u0001"}]}})");
    c.alarm.notifications = {json::parse(R"({"when": 1.5, "at": []})")};
    std::string text = write_config_text(c);
    EXPECT_THAT(text, HasSubstr(R"(  "automations": {
    "a": {
      "c": [
        {
          "y": "\n\u0001",
          "z": "ü"
        }
      ],
      "d": 1
    },
    "b": 1
  }
})"));
    EXPECT_THAT(text, HasSubstr(R"(    "notifications": [
      {
        "at": [],
        "when": 1.5
      }
    ],)"));
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(parse_nuvak_config(text).value(), c);
    // Writing is stable: writing, parsing and writing again yields the first text.
    EXPECT_EQ(write_config_text(sample_record()),
              write_config_text(parse_nuvak_config(write_config_text(sample_record())).value()));
}

// The value form of the record has sorted keys at the top level and in cloud, and reads back to
// the same record.
TEST(ConfigRecord, ValuesHaveSortedKeys) {
    auto v = config_to_value(default_config());
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"alarm", "automations", "cloud", "email", "general",
                                              "hbys"}));
    EXPECT_EQ(cloud_config_to_value(default_cloud_config()).dump(),
              R"({"apiUrl":")" + std::string(kDefaultApiUrl) +
                  R"(","knownEmails":[],"refreshIntervalSec":86400})");
    EXPECT_EQ(v["email"]["password"], "");
    EXPECT_EQ(read_nuvak_config(config_to_value(sample_record())).value(), sample_record());
}

// A save creates the missing application folder, writes exactly the written form with mode 0600,
// and leaves no temporary file next to it. When a parent on the path is a regular file, the OS
// error text is returned.
TEST(ConfigRecord, SaveIsAtomicPrivateAndMakesTheFolder) {
    TempHome home;
    auto path = home.app_dir() / "config.json";
    ASSERT_EQ(save_config(default_config(), path), std::nullopt);
    EXPECT_EQ(read_bytes(path), kDefaultFile);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(entries(home.app_dir()), std::vector<std::string>{"config.json"});

    write_bytes(home.root() / "blocker", "x");
    auto err = save_config(default_config(), home.root() / "blocker" / "config.json");
    EXPECT_EQ(err, "Not a directory (os error 20)");
}

// config_path resolves inside the temporary home's application folder, so tests never touch the
// real one.
TEST(ConfigRecord, PathFollowsTheApplicationFolder) {
    TempHome home;
    EXPECT_EQ(config_path(), home.app_dir() / "config.json");
}

// --- the settings member ---

struct Settings {
    // Supplies both the application folder and the settings file path used by every ConfigState
    // test.
    TempHome home;
    fs::path path = home.app_dir() / "config.json";
    std::shared_ptr<ConfigState> state;

    // When text is given it is written first, so the state starts from whatever that text loads
    // to, including the default record when it is unreadable.
    explicit Settings(std::optional<std::string> file = std::nullopt) {
        if (file) write_bytes(path, *file);
        state = std::make_shared<ConfigState>(path, load_config(path));
    }
    std::string file() const { return read_bytes(path); }
};

// Each case starts from a file holding the sample record. An update is checked as a whole section:
// a failing one must leave both the in-memory record and the file bytes untouched. A successful
// one must read back as expected, and the file must reload to the in-memory record. Unknown
// members are dropped, and absent cloud fields take their defaults.
TEST(ConfigState, SectionUpdates) {
    struct Case {
        std::string name;
        std::string key;
        json value;
        std::optional<std::string> error;
        json section_after;  // for a successful update: read_config_value(key) afterwards
    };
    auto general = json{{"language", "en"}, {"startMinimized", true}, {"closeToTray", false}};
    std::vector<Case> cases = {
        {"whole section", "general", general, std::nullopt, general},
        {"unknown members dropped", "general",
         json{{"language", "en"}, {"startMinimized", true}, {"closeToTray", false}, {"x", 1}},
         std::nullopt, general},
        {"missing field",
         "general",
         json{{"language", "en"}},
         "missing field `startMinimized`",
         {}},
        {"fraction",
         "alarm",
         json::parse(
             R"({"alarm_duration_seconds": 1, "snooze_duration_minutes": 1, "reminder_minutes": 1,
                         "alarm_sound": "s", "alarm_volume": 80.5, "email_on_arrival": false,
                         "polling_interval_seconds": 1})"),
         "invalid type: floating point `80.5`, expected u32",
         {}},
        {"defaults of absent fields", "cloud", json{{"apiUrl", "https://a"}}, std::nullopt,
         json{{"apiUrl", "https://a"},
              {"knownEmails", json::array()},
              {"refreshIntervalSec", 86400}}},
        {"automations null", "automations", nullptr, "invalid type: null, expected a map", {}},
        {"automations emptied", "automations", json::object(), std::nullopt, json::object()},
        {"automations kept", "automations", json{{"x", {1, 2}}}, std::nullopt, json{{"x", {1, 2}}}},
        {"section not an object",
         "hbys",
         "http://x/",
         "invalid type: string \"http://x/\", expected a map",
         {}},
        {"email not an object", "email", 5, "invalid type: integer `5`, expected a map", {}},
        {"port too wide",
         "email",
         json{{"smtp_host", "h"},
              {"smtp_port", 70000},
              {"username", ""},
              {"password", ""},
              {"recipient", ""}},
         "invalid value: integer `70000`, expected u16",
         {}},
    };
    for (const auto& c : cases) {
        Settings s(std::string(write_config_text(sample_record())));
        std::string before = s.file();
        auto err = update_config_section(*s.state, c.key, c.value);
        EXPECT_EQ(err, c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(config_snapshot(*s.state), sample_record()) << c.name;
            EXPECT_EQ(s.file(), before) << c.name;
        } else {
            EXPECT_EQ(read_config_value(*s.state, c.key), c.section_after) << c.name;
            EXPECT_EQ(load_config(s.path).record, config_snapshot(*s.state)) << c.name;
        }
    }
}

// An opaque value nested `depth` arrays deep: small as a request, but its written form grows
// with the square of the depth.
json nested(int depth) {
    // Builds from the inside out. Each step wraps the previous array in a new one, and moving
    // avoids copying the growing value.
    json v = json::array();
    for (int i = 0; i < depth; ++i) {
        json outer = json::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

// The cap is 1048576 bytes of the value's written form, not of the request. Escapes count, so
// 600,000 quote characters become 1,200,000 written bytes and exceed it, while 1,000,000 plain
// letters stay under. For the alarm lists the error names the list, not the alarm section.
TEST(ConfigState, OpaqueValuesAreCappedWhenWritten) {
    const std::string too_large =
        "settings value `{}` is too large: over 1048576 bytes when written";
    auto alarm_with = [](const char* list, json value) {
        json a = config_to_value(sample_record())["alarm"];
        a[list] = json::array({std::move(value)});
        return a;
    };
    struct Case {
        std::string name;
        std::string key;
        json value;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"just under the cap", "automations", json{{"x", std::string(1000 * 1000, 'a')}},
         std::nullopt},
        {"long text", "automations", json{{"x", std::string(1024 * 1024, 'a')}},
         fmt::format(fmt::runtime(too_large), "automations")},
        {"deeply nested", "automations", json{{"x", nested(1100)}},
         fmt::format(fmt::runtime(too_large), "automations")},
        {"escaped text counts as written", "automations", json{{"x", std::string(600 * 1000, '"')}},
         fmt::format(fmt::runtime(too_large), "automations")},
        {"notification", "alarm", alarm_with("notifications", nested(1100)),
         fmt::format(fmt::runtime(too_large), "notifications")},
        {"scheduled notification", "alarm",
         alarm_with("scheduled_notifications", std::string(1024 * 1024, 'n')),
         fmt::format(fmt::runtime(too_large), "scheduled_notifications")},
    };
    for (const auto& c : cases) {
        Settings s(std::string(write_config_text(sample_record())));
        const std::string before = s.file();
        EXPECT_EQ(update_config_section(*s.state, c.key, c.value), c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(s.file(), before) << c.name;
            EXPECT_EQ(config_snapshot(*s.state), sample_record()) << c.name;
        } else {
            // An accepted value just under the cap keeps the whole file below 1,100,000 bytes.
            EXPECT_LT(s.file().size(), 1100u * 1000u) << c.name;
            EXPECT_EQ(load_config(s.path).record, config_snapshot(*s.state)) << c.name;
        }
    }
}

// Section keys are case-sensitive, so "Hbys" matches nothing. The update still returns no error
// and leaves memory unchanged, yet the file is rewritten from memory, which drops the extra line
// break.
TEST(ConfigState, UnknownKeyRewritesTheFileAndChangesNothing) {
    Settings s(std::string(write_config_text(sample_record())) + "\n");
    EXPECT_EQ(update_config_section(*s.state, "Hbys", json{{"url", "x"}}), std::nullopt);
    EXPECT_EQ(config_snapshot(*s.state), sample_record());
    EXPECT_EQ(read_config_value(*s.state, "Hbys"), std::nullopt);
    EXPECT_EQ(s.file(), write_config_text(sample_record()))
        << "written again, without the line break";
}

// Only exact top-level section names are read. Different case, surrounding white space or a dotted
// member path give nothing, and reading creates no file.
TEST(ConfigState, ReadingSections) {
    Settings s;
    EXPECT_EQ(read_config_value(*s.state, "hbys"), (json{{"url", std::string(kDefaultHbysUrl)}}));
    EXPECT_EQ(read_config_value(*s.state, "Hbys"), std::nullopt);
    EXPECT_EQ(read_config_value(*s.state, " hbys"), std::nullopt);
    EXPECT_EQ(read_config_value(*s.state, "hbys.url"), std::nullopt);
    EXPECT_EQ(read_config_value(*s.state, "automations"), json::object());
    EXPECT_FALSE(fs::exists(s.path)) << "reading never writes";
}

// The password loaded from the file stays in memory. Section reads return it as an empty string.
// An email update neither replaces it with a supplied password nor requires one, unlike reading
// the file, where a missing password makes it unreadable.
TEST(ConfigState, StoredPasswordIsNeverReplacedNorShown) {
    auto file = sample_file();
    file["email"]["password"] = "legacy-smtp";
    Settings s(file.dump(2));
    ASSERT_EQ(config_snapshot(*s.state).email.password, "legacy-smtp");
    EXPECT_EQ(read_config_value(*s.state, "email").value()["password"], "");
    EXPECT_EQ(config_snapshot(*s.state).email.password, "legacy-smtp")
        << "blanked in the copy only";

    json email = {{"smtp_host", "h"},
                  {"smtp_port", 465},
                  {"username", "u"},
                  {"password", "from-outside"},
                  {"recipient", "r"}};
    EXPECT_EQ(update_config_section(*s.state, "email", email), std::nullopt);
    EXPECT_EQ(config_snapshot(*s.state).email.password, "legacy-smtp");
    EXPECT_EQ(config_snapshot(*s.state).email.smtp_port, 465);
    EXPECT_THAT(s.file(), ::testing::Not(HasSubstr("from-outside")));

    email.erase("password");
    EXPECT_EQ(update_config_section(*s.state, "email", email), std::nullopt) << "password supplied";
    EXPECT_EQ(config_snapshot(*s.state).email.password, "legacy-smtp");
}

// When the save fails, the error is returned but the new section stays in memory and is what later
// reads return.
TEST(ConfigState, FailedSaveKeepsTheChangeInMemory) {
    Settings s;
    write_bytes(s.home.root() / "blocker", "x");
    s.state->path = s.home.root() / "blocker" / "config.json";
    auto err = update_config_section(*s.state, "cloud", json{{"apiUrl", "https://new"}});
    EXPECT_EQ(err, "Not a directory (os error 20)");
    EXPECT_EQ(read_config_value(*s.state, "cloud").value()["apiUrl"], "https://new");
}

// The second update is built from the snapshot taken after the first, so the added email and the
// new api URL both end up in memory and in the file.
TEST(ConfigState, TwoCloudChangesBothSurvive) {
    Settings s;
    auto cloud = config_snapshot(*s.state).cloud;
    cloud.known_emails.insert(cloud.known_emails.begin(), "a@x.tr");
    ASSERT_EQ(update_config_section(*s.state, "cloud", cloud_config_to_value(cloud)), std::nullopt);
    cloud = config_snapshot(*s.state).cloud;
    cloud.api_url = "https://b";
    ASSERT_EQ(update_config_section(*s.state, "cloud", cloud_config_to_value(cloud)), std::nullopt);
    CloudConfig expected{"https://b", 86400, {"a@x.tr"}};
    EXPECT_EQ(config_snapshot(*s.state).cloud, expected);
    EXPECT_EQ(load_config(s.path).record.cloud, expected);
}

// Loading leaves an unreadable file in place. The first save keeps its bytes in a copy named with
// the prefix and a numeric stamp, with mode 0600, and logs one line. The second save makes no
// further copy, which leaves exactly two entries.
TEST(ConfigState, UnreadableFileIsSetAsideBeforeTheFirstSave) {
    const std::string broken = "{\"general\": {\"language\": \"tr\"";
    Settings s(broken);
    EXPECT_EQ(config_snapshot(*s.state), default_config());
    EXPECT_EQ(s.file(), broken) << "loading keeps the file";

    // Installs the logger before stderr is captured, so the set-aside line lands in the capture.
    log::install_logger();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(update_config_section(*s.state, "hbys", json{{"url", "http://x/"}}), std::nullopt);
    ASSERT_EQ(update_config_section(*s.state, "hbys", json{{"url", "http://y/"}}), std::nullopt);
    std::string log = ::testing::internal::GetCapturedStderr();

    auto names = entries(s.home.app_dir());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "config.json");
    ASSERT_TRUE(names[1].starts_with("config.json.bozuk-")) << names[1];
    auto stamp = names[1].substr(std::string("config.json.bozuk-").size());
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(read_bytes(s.home.app_dir() / names[1]), broken);
    EXPECT_EQ(file_mode(s.home.app_dir() / names[1]), 0600u) << "it may hold the SMTP password";
    EXPECT_EQ(load_config(s.path).record.hbys.url, "http://y/");
    EXPECT_THAT(log,
                HasSubstr("[config] ayar dosyası okunamadı, kenara alındı: config.json.bozuk-"));
    EXPECT_EQ(log.find("[config]"), log.rfind("[config]")) << "one line: " << log;
}

// Saving when no file existed sets nothing aside and leaves only the settings file.
TEST(ConfigState, MissingFileIsNotSetAside) {
    Settings s;
    ASSERT_EQ(update_config_section(*s.state, "automations", json{{"a", 1}}), std::nullopt);
    EXPECT_EQ(entries(s.home.app_dir()), std::vector<std::string>{"config.json"});
}

// The reader thread checks on every pass that the api URL ends in the refresh interval. That holds
// only if each cloud update replaces both fields at once, as seen from a concurrent read. The last
// update (i = 59) must also be the one on disk.
TEST(ConfigState, ReadersNeverSeeAHalfUpdate) {
    Settings s;
    // The first update lands before the reader starts: the defaults do not pair the two fields.
    update_config_section(*s.state, "cloud",
                          json{{"apiUrl", "https://1"}, {"refreshIntervalSec", 1}});
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto cloud = read_config_value(*s.state, "cloud").value();
            // Both fields are always changed together.
            EXPECT_EQ(
                cloud["apiUrl"].get<std::string>(),
                "https://" + std::to_string(cloud["refreshIntervalSec"].get<std::uint64_t>()));
        }
    });
    for (int i = 2; i < 60; ++i)
        update_config_section(
            *s.state, "cloud",
            json{{"apiUrl", "https://" + std::to_string(i)}, {"refreshIntervalSec", i}});
    stop = true;
    reader.join();
    EXPECT_EQ(load_config(s.path).record.cloud.api_url, "https://59");
}

// Counts entries whose name contains ".tmp.", the temporary files that a save writes before the
// final file takes its place.
std::size_t temporaries(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& name : entries(dir)) n += name.find(".tmp.") != std::string::npos;
    return n;
}

// A settings writer killed at random points never leaves a file that fails to load: after every
// kill the file holds the last or the previous record the writer saved.
TEST(ConfigCrash, KilledWriterLeavesTheLastOrThePreviousSettings) {
    // Each record differs in alarm_volume and in a padding of 64 KiB plus n % 997 characters, so
    // every save is large and a kill can land mid-write. The fixed seed makes the kill points the
    // same on every run.
    TempHome home;
    auto path = home.app_dir() / "config.json";
    auto record = [](std::uint32_t n) {
        auto c = default_config();
        c.alarm.alarm_volume = n;
        c.automations = {
            {"pad", std::string(64 * 1024 + n % 997, static_cast<char>('a' + n % 26))}};
        return c;
    };
    ASSERT_EQ(save_config(record(0), path), std::nullopt);
    std::mt19937 rng(20240611);
    std::uint32_t last = 0;
    for (int kill = 0; kill < 200; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes the pipe's read end and saves records last+1, last+2 and onward until
        // it is killed. A failed save exits with status 3, which the signalled check below would
        // catch.
        if (pid == 0) {
            ::close(ready[0]);
            for (std::uint32_t n = last + 1;; ++n) {
                if (save_config(record(n), path)) ::_exit(3);
                // Signals the parent only after the first save completes. The negation inside the
                // void cast discards write's result without an unused-result warning.
                if (n == last + 1) (void)!::write(ready[1], "x", 1);
            }
        }
        ::close(ready[1]);
        char byte;
        // Blocks until the child has saved once. If the child dies first, the pipe's write end
        // closes, read returns 0 and the assertion fails.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer saved once";
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));  // the kill point
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Only death by the signal counts; a normal exit means a save failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

        // Each writer's first save removed what the writers before it left half-written.
        EXPECT_LE(temporaries(path.parent_path()), 1u) << "after kill " << kill;

        auto loaded = parse_nuvak_config(read_bytes(path));
        ASSERT_TRUE(loaded) << "after kill " << kill << ": " << loaded.error();
        std::uint32_t n = loaded->alarm.alarm_volume;
        // The file must hold one complete record, and its volume identifies it. Being greater than
        // last shows at least the first save of this round reached the file.
        EXPECT_EQ(*loaded, record(n)) << "after kill " << kill;
        EXPECT_GT(n, last) << "after kill " << kill << ": the writer saved once before it";
        last = n;
    }
    // The next process's save leaves no temporary file behind.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(save_config(record(last + 1), path) ? 3 : 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(temporaries(path.parent_path()), 0u);
}

}  // namespace
}  // namespace nuvak
