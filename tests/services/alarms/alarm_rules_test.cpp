// The rule document: its strict reading, its file form and the per-user rule file.
#include "services/alarms/alarm_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/storage/storage_paths.hpp"
#include "support/temp_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// Golden files are found from the source tree through the NUVAK_SOURCE_DIR macro, not the working
// directory, so the tests read the same fixtures wherever they are run from.
fs::path golden(std::string_view name) {
    return fs::path(NUVAK_SOURCE_DIR) / "tests/services/alarms/golden" / name;
}

// A document with one rule, the rule's own members spliced in.
std::string one_rule(std::string_view members) {
    // The comma goes in only when members are given, so one_rule("") yields
    // {"rules":[{"id":"r","name":"n"}]}, still valid JSON, and one_rule(R"("volume":1)") yields
    // {"rules":[{"id":"r","name":"n","volume":1}]}.
    return R"({"rules":[{"id":"r","name":"n")" + std::string(members.empty() ? "" : ",") +
           std::string(members) + "}]}";
}

// Only id and name are required; every other member of a rule falls back to the default checked
// below, including an empty condition list and an always-on schedule.
TEST(AlarmRulesFile, RuleWithOnlyIdAndNameTakesEveryDefault) {
    auto doc = parse_alarm_rules(one_rule(""));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->rules.size(), 1u);
    const Rule& r = doc->rules[0];
    EXPECT_EQ(r.id, "r");
    EXPECT_EQ(r.name, "n");
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(r.conditions.empty());
    EXPECT_EQ(r.sound, "");
    EXPECT_EQ(r.volume, 70);
    EXPECT_EQ(r.play_mode, PlayMode::Once);
    EXPECT_EQ(r.periodic_interval_sec, 3.0f);
    EXPECT_EQ(r.periodic_count, 5u);
    EXPECT_TRUE(r.show_overlay);
    EXPECT_EQ(r.color, "");
    EXPECT_EQ(r.schedule.type, Schedule::Type::Always);
}

TEST(AlarmRulesFile, ReadsEveryScheduleAndCondition) {
    // The messy golden input exercises every schedule and condition kind; the same file feeds the
    // round-trip test below.
    auto doc = parse_alarm_rules(read_bytes(golden("messy-input.json")));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->rules.size(), 4u);
    const Rule& r1 = doc->rules[0];
    EXPECT_EQ(r1.schedule, (Schedule{Schedule::Type::TimeRange, "22:00", "06:00"}));
    ASSERT_EQ(r1.conditions.size(), 4u);
    EXPECT_EQ(r1.conditions[0].type, ConditionType::MaxWait);
    EXPECT_EQ(r1.conditions[0].op, ConditionOp::Gte);
    EXPECT_EQ(r1.conditions[0].minutes, 30.0);
    EXPECT_EQ(r1.conditions[1].type, ConditionType::Accumulation);
    // 4294967295 is the largest u32 and is accepted, while 4294967296 is rejected in the cases
    // further down, so count is read as a full unsigned 32-bit value.
    EXPECT_EQ(r1.conditions[1].count, 4294967295u);
    // Department names are kept exactly, surrounding spaces included; the reader does no trimming.
    EXPECT_EQ(r1.conditions[2].names, (std::vector<std::string>{" Acil ", "Kardiyoloji"}));
    EXPECT_EQ(r1.conditions[3].type, ConditionType::Priority);
    // A priority condition with an empty list is valid and reads as no names.
    EXPECT_TRUE(r1.conditions[3].names.empty());
    EXPECT_EQ(r1.periodic_interval_sec, 0.1f);
    EXPECT_EQ(r1.play_mode, PlayMode::Periodic);
    // Stored as written; judged only when evaluated.
    EXPECT_EQ(doc->rules[2].schedule, (Schedule{Schedule::Type::After, "25:00", ""}));
    EXPECT_EQ(doc->rules[2].periodic_interval_sec, 2.0f);
    EXPECT_EQ(doc->rules[3].schedule, (Schedule{Schedule::Type::Before, "", "17:00"}));
}

// The reader does not pair operators with condition types: each of the eight ops is accepted for
// each of the four types, as long as the value has the type's own shape (a number for maxWait, a
// whole number for accumulation, a list otherwise).
TEST(AlarmRulesFile, EveryOperatorIsAcceptedForEveryConditionType) {
    for (std::string type : {"maxWait", "accumulation", "department", "priority"}) {
        const std::string value = type == "maxWait" ? "1.5" : type == "accumulation" ? "3" : "[]";
        for (std::string op : {"gt", "gte", "lt", "lte", "eq", "neq", "in", "notIn"}) {
            auto doc =
                parse_alarm_rules(one_rule(R"("conditions":[{"type":")" + type + R"(","op":")" +
                                           op + R"(","value":)" + value + "}]"));
            EXPECT_TRUE(doc) << type << " " << op << ": " << doc.error();
        }
    }
}

// Each case fails the whole document, not only the bad rule: "second rule bad" shows one faulty
// rule sinks a valid first one. Duplicate keys, null for a member that has a default, 5.0 or 1e2
// where an integer is wanted, and case variants of keys and names all count as errors.
TEST(AlarmRulesFile, RejectsTheWholeDocument) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases{
        {"no rules key", "{}"},
        {"trailing text", R"({"rules":[]} x)"},
        {"two documents", R"({"rules":[]}{"rules":[]})"},
        {"rules not a list", R"({"rules":{}})"},
        {"rules null", R"({"rules":null})"},
        {"missing id", R"({"rules":[{"name":"n"}]})"},
        {"missing name", R"({"rules":[{"id":"r"}]})"},
        {"keys are case-sensitive", R"({"rules":[{"ID":"r","name":"n"}]})"},
        {"second rule bad", R"({"rules":[{"id":"a","name":"a"},{"id":"b"}]})"},
        {"duplicate top-level key", R"({"rules":[],"rules":[]})"},
        {"duplicate rule key", one_rule(R"("volume":1,"volume":2)")},
        {"duplicate condition key",
         one_rule(R"("conditions":[{"type":"maxWait","op":"gt","op":"lt","value":1}])")},
        {"null id", R"({"rules":[{"id":null,"name":"n"}]})"},
        {"null for a defaulted key", one_rule(R"("enabled":null)")},
        {"null schedule", one_rule(R"("schedule":null)")},
        {"null sound", one_rule(R"("sound":null)")},
        {"volume fraction", one_rule(R"("volume":70.5)")},
        {"volume above u8", one_rule(R"("volume":300)")},
        {"volume negative", one_rule(R"("volume":-1)")},
        {"volume integral float", one_rule(R"("volume":5.0)")},
        {"volume as text", one_rule(R"("volume":"70")")},
        {"periodicCount exponent", one_rule(R"("periodicCount":1e2)")},
        {"periodicCount above u32", one_rule(R"("periodicCount":4294967296)")},
        {"periodicIntervalSec beyond f32", one_rule(R"("periodicIntervalSec":1e39)")},
        {"periodicIntervalSec as text", one_rule(R"("periodicIntervalSec":"3")")},
        {"unknown play mode", one_rule(R"("playMode":"loud")")},
        {"play mode case", one_rule(R"("playMode":"Once")")},
        {"enabled as number", one_rule(R"("enabled":1)")},
        {"condition without type", one_rule(R"("conditions":[{"op":"gt","value":1}])")},
        {"unknown condition type",
         one_rule(R"("conditions":[{"type":"age","op":"gt","value":1}])")},
        {"condition without op", one_rule(R"("conditions":[{"type":"maxWait","value":1}])")},
        {"unknown op", one_rule(R"("conditions":[{"type":"maxWait","op":"ge","value":1}])")},
        {"op case", one_rule(R"("conditions":[{"type":"maxWait","op":"GT","value":1}])")},
        {"condition without value", one_rule(R"("conditions":[{"type":"maxWait","op":"gt"}])")},
        {"maxWait as text", one_rule(R"("conditions":[{"type":"maxWait","op":"gt","value":"1"}])")},
        {"accumulation fraction",
         one_rule(R"("conditions":[{"type":"accumulation","op":"gt","value":2.5}])")},
        {"accumulation above u32",
         one_rule(R"("conditions":[{"type":"accumulation","op":"gt","value":4294967296}])")},
        {"accumulation negative",
         one_rule(R"("conditions":[{"type":"accumulation","op":"gt","value":-1}])")},
        {"department not a list",
         one_rule(R"("conditions":[{"type":"department","op":"in","value":"Acil"}])")},
        {"department list of numbers",
         one_rule(R"("conditions":[{"type":"department","op":"in","value":[1]}])")},
        {"priority null value",
         one_rule(R"("conditions":[{"type":"priority","op":"eq","value":null}])")},
        {"schedule without type", one_rule(R"("schedule":{})")},
        {"unknown schedule type", one_rule(R"("schedule":{"type":"weekdays"})")},
        {"timeRange without end", one_rule(R"("schedule":{"type":"timeRange","start":"08:00"})")},
        {"timeRange without start", one_rule(R"("schedule":{"type":"timeRange","end":"08:00"})")},
        {"after without start", one_rule(R"("schedule":{"type":"after","end":"08:00"})")},
        {"before without end", one_rule(R"("schedule":{"type":"before"})")},
        {"start as number", one_rule(R"("schedule":{"type":"after","start":800})")},
    };
    for (const auto& c : cases) {
        auto doc = parse_alarm_rules(c.text);
        // The error must be non-empty so a caller always has text to show for a refused document.
        ASSERT_FALSE(doc) << c.what;
        EXPECT_FALSE(doc.error().empty()) << c.what;
    }
}

// Errors carry a path to the fault, rules[i], then .member, then conditions[j] or schedule.start,
// followed by the reason, so a user can find the bad spot in a long file.
TEST(AlarmRulesFile, ErrorsNameTheRuleAndTheField) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"{}", "missing field `rules`"},
        {R"({"rules":{}})", "rules: invalid type: map, expected a sequence"},
        {R"({"rules":[{"id":"a","name":"a"},{"id":"b"}]})", "rules[1]: missing field `name`"},
        {R"({"rules":[7]})", "rules[0]: invalid type: integer `7`, expected struct Rule"},
        {one_rule(R"("volume":300)"), "rules[0].volume: invalid value: integer `300`, expected u8"},
        {one_rule(R"("schedule":{"type":"after","start":800})"),
         "rules[0].schedule.start: invalid type: integer `800`, expected a string"},
        {one_rule(R"("conditions":[{"type":"maxWait","op":"gt","value":1},{"type":"age"}])"),
         "rules[0].conditions[1].type: unknown variant `age`, expected one of `maxWait`, "
         "`accumulation`, `department` or `priority`"},
        {one_rule(R"("conditions":[{"type":"department","op":"in","value":["a",1]}])"),
         "rules[0].conditions[0].value: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto doc = parse_alarm_rules(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error(), c.error) << c.text;
    }
}

// from_json takes an already parsed value; 255, the top of the u8 range, is accepted and 256 is
// refused, and a top-level array is refused because the document must be an object with rules.
TEST(AlarmRulesFile, TheReaderWorksOnAnAlreadyParsedValue) {
    // The command argument arrives as a parsed value, not as text.
    json v = {{"rules", json::array({{{"id", "a"}, {"name", "b"}, {"volume", 255}}})}};
    auto doc = AlarmRules::from_json(v);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->rules.at(0).volume, 255);
    v["rules"][0]["volume"] = 256;
    EXPECT_FALSE(AlarmRules::from_json(v));
    EXPECT_FALSE(AlarmRules::from_json(json::array()));
}

// The interval is written as the shortest decimal that reads back to the same f32, with ".0"
// appended to whole numbers. 16777217 is 2^24+1, which an f32 cannot hold, so it is stored and
// written as 16777216.0; 0.30000001192092896 is the f32 nearest 0.3, so it comes out as 0.3.
TEST(AlarmRulesFile, WritesShortestFloatsThatAlwaysCarryAFraction) {
    struct Case {
        const char* in;
        const char* interval;
    };
    for (const auto& c : std::vector<Case>{{"0.1", "0.1"},
                                           {"3", "3.0"},
                                           {"2.5", "2.5"},
                                           {"0", "0.0"},
                                           {"-1.25", "-1.25"},
                                           {"16777217", "16777216.0"},
                                           {"0.30000001192092896", "0.3"}}) {
        auto doc = parse_alarm_rules(one_rule(std::string(R"("periodicIntervalSec":)") + c.in));
        ASSERT_TRUE(doc) << c.in << ": " << doc.error();
        const std::string text = alarm_rules_text(*doc);
        // The search text pins the layout: one space after the colon and a comma and newline after
        // the value, so the writer pretty-prints and the interval is never the last member of a
        // rule.
        EXPECT_NE(text.find(std::string("\"periodicIntervalSec\": ") + c.interval + ",\n"),
                  std::string::npos)
            << c.in << "\n"
            << text;
        // And reads back to the same float.
        auto again = parse_alarm_rules(text);
        ASSERT_TRUE(again) << again.error();
        // Comparing floats exactly is intended: the written text must restore the identical f32,
        // not a near one.
        EXPECT_EQ(again->rules[0].periodic_interval_sec, doc->rules[0].periodic_interval_sec);
    }
}

// Writing the parsed messy input must give the normalised golden byte for byte: defaults filled
// in, unknown keys dropped, members in one fixed order.
TEST(AlarmRulesFile, RoundTripFillsDefaultsDropsUnknownKeysAndFixesTheOrder) {
    auto doc = parse_alarm_rules(read_bytes(golden("messy-input.json")));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(alarm_rules_text(*doc), read_bytes(golden("normalised.json")));
    // An empty document has its own golden form, which is also what a user with no rules would get
    // saved.
    EXPECT_EQ(alarm_rules_text(AlarmRules{}), read_bytes(golden("empty.json")));
    // The normal form is a fixed point.
    auto again = parse_alarm_rules(read_bytes(golden("normalised.json")));
    ASSERT_TRUE(again);
    // Reading the normal form and writing it again changes nothing, so repeated saves never drift.
    EXPECT_EQ(*again, *doc);
}

// --- The file -------------------------------------------------------------------------------

class AlarmRulesFileOnDisk : public ::testing::Test {
  protected:
    // The current user is reset before and after each test so a user set elsewhere cannot leak in;
    // the functions here take the user explicitly.
    void SetUp() override { storage::set_current_user_id(std::nullopt); }
    void TearDown() override { storage::set_current_user_id(std::nullopt); }
    // TempHome gives each test a private home, so rule files land under a throwaway data root.
    testing::TempHome home_;
};

// kNobody is default-constructed; per the path test it maps to the data root itself rather than a
// user folder.
const storage::UserId kNobody;
const storage::UserId kDrA = "dr-a";
const storage::UserId kDrB = "dr-b";

// Each user's rules live in that user's folder under one fixed file name.
TEST_F(AlarmRulesFileOnDisk, PathIsInTheGivenUsersFolder) {
    EXPECT_EQ(alarm_rules_path(kNobody), storage::data_root() / "alarm-rules.json");
    EXPECT_EQ(alarm_rules_path(kDrA), storage::user_dir("dr-a") / "alarm-rules.json");
}

// Two users are saved and read back in the other order to show their files do not overwrite each
// other.
TEST_F(AlarmRulesFileOnDisk, SavedRulesReadBackPerUser) {
    AlarmRules a;
    a.rules.push_back(Rule{.id = "a", .name = "A"});
    AlarmRules b;
    b.rules.push_back(Rule{.id = "b", .name = "B", .volume = 10});

    // save_alarm_rules answers nullopt on success and an error text otherwise.
    ASSERT_EQ(save_alarm_rules(kDrA, a), std::nullopt);
    ASSERT_EQ(save_alarm_rules(kDrB, b), std::nullopt);

    EXPECT_EQ(load_alarm_rules(kDrB), b);
    EXPECT_EQ(load_alarm_rules(kDrA), a);
    // The bytes on disk are exactly the normal text form produced by alarm_rules_text.
    EXPECT_EQ(read_bytes(alarm_rules_path(kDrA)), alarm_rules_text(a));
    EXPECT_EQ(load_alarm_rules(kNobody), AlarmRules{});  // the data root has none
}

// The old file is 10000 bytes of junk, far longer than the new text, so any leftover tail would
// show; afterwards the folder must hold only the final file.
TEST_F(AlarmRulesFileOnDisk, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
    AlarmRules doc;
    doc.rules.push_back(Rule{.id = "a", .name = "A"});
    write_bytes(alarm_rules_path(kDrA), std::string(10000, 'x'));  // longer than what replaces it
    ASSERT_EQ(save_alarm_rules(kDrA, doc), std::nullopt);
    EXPECT_EQ(read_bytes(alarm_rules_path(kDrA)), alarm_rules_text(doc));
    EXPECT_EQ(testing::entries(alarm_rules_path(kDrA).parent_path()),
              std::vector<std::string>{"alarm-rules.json"});
}

// Unreadable documents, bytes that are not UTF-8 and an empty file all load as an empty rule set,
// and the file is left untouched so the user's text is not lost.
TEST_F(AlarmRulesFileOnDisk, BadFilesLoadAsNoRulesAndStayAsTheyAre) {
    for (std::string text :
         {std::string("{}"), std::string(R"({"rules":[]} trailing)"), one_rule(R"("volume":300)"),
          std::string(R"({"rules":[{"name":"n"}]})"), std::string("\xff\xfe"), std::string("")}) {
        write_bytes(alarm_rules_path(kNobody), text);
        EXPECT_EQ(load_alarm_rules(kNobody), AlarmRules{}) << text;
        EXPECT_EQ(read_bytes(alarm_rules_path(kNobody)), text);
    }
    fs::remove(alarm_rules_path(kNobody));
    EXPECT_EQ(load_alarm_rules(kNobody), AlarmRules{});
    // A missing file also loads as empty, and loading does not create it.
    EXPECT_FALSE(fs::exists(alarm_rules_path(kNobody)));  // loading never writes
}

// A regular file is placed where the user's folder would be, so making the folder fails and the
// save reports the system error, whose text contains "(os error ".
TEST_F(AlarmRulesFileOnDisk, SaveFailureAnswersTheSystemErrorText) {
    // The user's folder cannot be made: a file stands where it would go.
    write_bytes(storage::user_dir("dr-x"), "not a folder");
    auto error = save_alarm_rules(std::string("dr-x"), AlarmRules{});
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("(os error "), std::string::npos) << *error;
}

}  // namespace
}  // namespace nuvak
