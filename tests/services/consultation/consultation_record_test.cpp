// The consultation record: reading both element forms, the all-or-nothing list, the view with its
// age, the written form of times and the shape texts of parse errors.
#include "services/consultation/consultation_record.hpp"

#include <gtest/gtest.h>

namespace nuvak::consultation {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Builds one complete record in object form; `changes` is applied first with `update`, which adds
// or overwrites keys, and `drop` erases keys afterwards, so a key named in both ends up absent.
// Each case only states how it differs from this base element.
json element(json changes = json::object(), std::vector<std::string> drop = {}) {
    json e = {{"id", "K-1"},
              {"receivedAt", "2024-03-01T10:00:00Z"},
              {"department", "Dahiliye"},
              {"patientRef", "P-1"},
              {"priority", "urgent"},
              {"status", "pending"},
              {"requestingDept", "Acil"},
              {"requestingBranch", "Acil Tıp"},
              {"patientAge", 54},
              {"triage", "Kırmızı"},
              {"istemSebebi", "Göğüs ağrısı"}};
    e.update(changes);
    for (const auto& k : drop) e.erase(k);
    return e;
}

// `value()` throws when the text does not parse, so a mistyped time literal fails the test instead
// of comparing against an empty time.
util::SysTime at(std::string_view text) {
    return util::parse_rfc3339(text).value();
}

TEST(ConsultationRecord, ReadingTable) {
    // When `error` is set, the list must be refused and the reader's message must contain that
    // text as a substring, so an empty text accepts any error; otherwise the list must be accepted
    // and `check` runs if present.
    struct Case {
        std::string what;
        json input;                        // the list
        std::optional<std::string> error;  // part of the reader's message
        std::function<void(const ConsultationList&)> check = nullptr;
    };
    // The cases show the list's rule: an empty list is accepted, a list with at least one readable
    // element is accepted and the unreadable ones go into `skipped`, and a list whose every
    // element fails is refused with the first element's reason.
    std::vector<Case> cases = {
        {"absent marks read as false", json::array({element()}), std::nullopt,
         [](const auto& l) {
             // The base element has neither `alarmTriggered` nor `notificationRead`, so both read
             // as false, while the other fields come through typed.
             EXPECT_FALSE(l.records[0].alarmTriggered);
             EXPECT_FALSE(l.records[0].notificationRead);
             EXPECT_EQ(l.records[0].priority, Priority::Urgent);
             EXPECT_EQ(l.records[0].patientAge, 54u);
         }},
        {"marks are read",
         json::array({element({{"alarmTriggered", true}, {"notificationRead", true}})}),
         std::nullopt,
         [](const auto& l) {
             // Here both marks are present in the element and are taken as given.
             EXPECT_TRUE(l.records[0].alarmTriggered);
             EXPECT_TRUE(l.records[0].notificationRead);
         }},
        {"extra keys, ageMinutes among them, are dropped",
         json::array({element({{"ageMinutes", 99}, {"baska", "x"}})}), std::nullopt,
         [](const auto& l) { EXPECT_EQ(l.records.size(), 1u); }},
        {"an offset is turned into UTC",
         json::array({element({{"receivedAt", "2024-03-01T10:00:00+03:00"}})}), std::nullopt,
         [](const auto& l) { EXPECT_EQ(l.records[0].receivedAt, at("2024-03-01T07:00:00Z")); }},
        {"empty texts are fine", json::array({element({{"triage", ""}, {"istemSebebi", ""}})}),
         std::nullopt, nullptr},
        {"the array form with thirteen values",
         json::array({json::array({"K-2", "2024-03-01T10:00:00Z", "D", "P", "normal", "accepted",
                                   "R", "B", 3, "", "s", true, false})}),
         std::nullopt,
         [](const auto& l) {
             // The array form is positional: thirteen values in the object form's key order, with
             // the two marks last.
             EXPECT_EQ(l.records[0].id, "K-2");
             EXPECT_EQ(l.records[0].status, Status::Accepted);
             EXPECT_TRUE(l.records[0].alarmTriggered);
         }},
        {"the array form without the marks",
         json::array({json::array({"K-3", "2024-03-01T10:00:00Z", "D", "P", "normal", "cancelled",
                                   "R", "B", 3, "", "s"})}),
         std::nullopt,
         [](const auto& l) {
             // Eleven values stop before the marks, which then read as false, just as in the
             // object form.
             EXPECT_EQ(l.records[0].status, Status::Cancelled);
             EXPECT_FALSE(l.records[0].notificationRead);
         }},
        {"an empty list", json::array(), std::nullopt,
         [](const auto& l) { EXPECT_TRUE(l.records.empty() && l.skipped.empty()); }},
        {"the third element without triage is left out, named with its place",
         json::array({element(), element({{"id", "K-2"}}), element({{"id", "K-3"}}, {"triage"})}),
         std::nullopt,
         [](const auto& l) {
             // The third element lacks `triage`, so only the first two are kept; the skip carries
             // its zero-based place 2, and the same place starts its reason.
             ASSERT_EQ(l.records.size(), 2u);
             EXPECT_EQ(l.records[1].id, "K-2");
             EXPECT_EQ(l.skipped,
                       (std::vector<SkippedRecord>{{2, "[2]: missing field `triage`"}}));
         }},
        {"every element unreadable: the list is refused with the first one's reason",
         json::array({element({{"patientAge", "x"}}), element(json::object(), {"triage"})}),
         "[0].patientAge: invalid type: string \"x\", expected u32"},
        {"Urgent with a capital", json::array({element({{"priority", "Urgent"}})}),
         "[0].priority: unknown variant `Urgent`"},
        {"an unknown status", json::array({element({{"status", "open"}})}),
         "unknown variant `open`"},
        {"a negative age, named with its element",
         json::array({element(), element({{"id", "K-2"}, {"patientAge", -1}})}), std::nullopt,
         [](const auto& l) {
             // The second element has age -1 and is skipped with place 1; the first still reads,
             // so the list is accepted.
             ASSERT_EQ(l.records.size(), 1u);
             EXPECT_EQ(l.skipped, (std::vector<SkippedRecord>{
                                      {1, "[1].patientAge: invalid value: integer `-1`, expected u32"}}));
         }},
        {"a fractional age", json::array({element({{"patientAge", 1.5}})}), "1.5"},
        {"an age of 2^32", json::array({element({{"patientAge", 4294967296LL}})}), "4294967296"},
        {"a mark that is no boolean", json::array({element({{"notificationRead", "yes"}})}),
         "[0].notificationRead: invalid type: string \"yes\", expected a boolean"},
        {"a time without offset", json::array({element({{"receivedAt", "2024-03-01T10:00:00"}})}),
         ""},
        {"an array form that is too short", json::array({json::array({"K", "x"})}),
         "[0]: invalid length"},
        {"not a list", json::object(), "expected a sequence"},
        {"null", json(nullptr), "expected a sequence"},
    };
    // Each case runs on its own; SCOPED_TRACE attaches the case's text to any failure raised
    // inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse_consultations(c.input);
        if (c.error) {
            ASSERT_FALSE(r);
            // The streamed message shows the full error text when the expected fragment is not
            // found in it.
            EXPECT_NE(r.error().find(*c.error), std::string::npos) << r.error();
        } else {
            ASSERT_TRUE(r) << r.error();
            if (c.check) c.check(*r);
        }
    }
}

// The age is the elapsed time truncated to whole minutes and clamped at zero. For example, 59 s
// gives 0, and 119.999999999 s gives 1 because the partial minute is dropped. A `now` before
// `receivedAt`, 10 minutes or 30 seconds earlier, gives 0 rather than a negative age.
TEST(ConsultationRecord, AgeInWholeMinutesNeverNegative) {
    Consultation c;
    c.receivedAt = at("2024-03-01T07:00:00Z");
    struct Case {
        util::SysTime now;
        std::int64_t minutes;
    };
    std::vector<Case> cases = {
        {c.receivedAt + seconds(59), 0},
        {c.receivedAt + seconds(60), 1},
        {c.receivedAt + std::chrono::nanoseconds(119'999'999'999), 1},
        {c.receivedAt + minutes(90), 90},
        {c.receivedAt - minutes(10), 0},
        {c.receivedAt - seconds(30), 0},
    };
    // The age depends only on `receivedAt` and `now`, so a record with every other field left at
    // its default is enough.
    for (const auto& k : cases) EXPECT_EQ(to_consultation_view(c, k.now).ageMinutes, k.minutes);
}

// Four records are parsed: one has an offset of +03:00, and the other three have fractions of a
// second at three, six and nine digits. All are viewed at 07:30Z. The first record's 10:00+03:00
// is stored as 07:00Z, so its age is 30 minutes.
TEST(ConsultationRecord, WrittenFormHasTheFourteenKeysInOrder) {
    auto parsed = parse_consultations(json::array(
        {element({{"receivedAt", "2024-03-01T10:00:00+03:00"}, {"notificationRead", true}}),
         element(
             {{"id", "K-2"}, {"receivedAt", "2024-03-01T07:00:00.120Z"}, {"priority", "normal"}}),
         element({{"id", "K-3"}, {"receivedAt", "2024-03-01T07:00:00.000120Z"}}),
         element({{"id", "K-4"}, {"receivedAt", "2024-03-01T07:00:00.000000120Z"}})}));
    ASSERT_TRUE(parsed);
    std::vector<ConsultationView> views;
    for (const auto& c : parsed->records)
        views.push_back(to_consultation_view(c, at("2024-03-01T07:30:00Z")));
    // The written form keeps the reading order of the thirteen record keys and appends
    // `ageMinutes` as the fourteenth. The time is written in UTC with `Z`, and the marks are
    // written even when false.
    EXPECT_EQ(
        views_to_json({views[0]}).dump(),
        R"([{"id":"K-1","receivedAt":"2024-03-01T07:00:00Z","department":"Dahiliye","patientRef":"P-1",)"
        R"("priority":"urgent","status":"pending","requestingDept":"Acil","requestingBranch":"Acil Tıp",)"
        R"("patientAge":54,"triage":"Kırmızı","istemSebebi":"Göğüs ağrısı","alarmTriggered":false,)"
        R"("notificationRead":true,"ageMinutes":30}])");
    auto as_json = views_to_json(views);
    // The fraction is written with only as many digits as it needs in groups of three: .120,
    // .000120 or .000000120. A whole second, as in the first record, has no fraction at all.
    EXPECT_EQ(as_json[1]["receivedAt"], "2024-03-01T07:00:00.120Z");
    EXPECT_EQ(as_json[2]["receivedAt"], "2024-03-01T07:00:00.000120Z");
    EXPECT_EQ(as_json[3]["receivedAt"], "2024-03-01T07:00:00.000000120Z");
    EXPECT_EQ(as_json[1]["priority"], "normal");
    EXPECT_EQ(as_json[0].size(), 14u);
    // The written form reads back to the same record.
    EXPECT_EQ(parse_consultations(as_json).value().records, parsed->records);
}

// A shape text names the value's structure and none of its content. Object keys are sorted by byte
// and joined inside braces, so `{b,a}` gives `{a,b}` and `Z`, `a`, `é` keep that order. An array
// gives its length and, when non-empty, the shape of its first element after `ilk=`. Scalars give
// their type in angle brackets, and integers and fractions are both `<number>`.
TEST(ConsultationRecord, ShapeTexts) {
    struct Case {
        json value;
        std::string shape;
    };
    std::vector<Case> cases = {
        {json::object(), "{}"},
        {json::array({json::array(), 1}), "[2; ilk=[0]]"},
        {json{{"ok", true}, {"consultations", 1}}, "{consultations,ok}"},
        {json::array({json{{"b", 1}, {"a", 2}}, 1, 2}), "[3; ilk={a,b}]"},
        {json("x"), "<string>"},
        {json(nullptr), "<null>"},
        {json(true), "<bool>"},
        {json(1.5), "<number>"},
        {json(-3), "<number>"},
        {json::array(), "[0]"},
        {json{{"items", json::array()}}, "{items}"},
        {json{{"Z", 1}, {"a", 1}, {"é", 1}}, "{Z,a,é}"},
    };
    // Streaming the value prints the input beside a mismatched shape.
    for (const auto& c : cases) EXPECT_EQ(describe_json_shape(c.value), c.shape) << c.value;
}

}  // namespace
}  // namespace nuvak::consultation
