/*
 * Checks that read_run_json_meta and read_patient_index, which read a run.json or a patient index
 * event by event, give the same answers as reading the whole text with util::parse_strict and then
 * picking out the members. Each side's result is turned into one comparable line by a `describe`
 * overload, where "refused" stands for an empty optional. The shared table of run.json texts
 * covers readable metas, metas that are not maps, and damaged texts. The damaged texts must be
 * refused as a whole, even when the damage sits after an already complete meta. The patient index
 * check builds its texts inline.
 */
#include "services/storage/listing_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvak::storage::listing {
namespace {

// `levels` arrays, each inside the one before.
std::string nested(std::size_t levels) {
    // For example, nested(2) is "[[]]". In the table, one text holds an object around nested(255)
    // and another holds nested(256), so both sides of the depth limit are covered.
    return std::string(levels, '[') + std::string(levels, ']');
}

// An object of `n` distinct keys k0..k{n-1}, then `extra` (a key that may repeat one of them).
std::string many_keys(std::size_t n, const std::string& extra = "") {
    std::string s = "{";
    // The first key has no leading comma. For example, many_keys(2) is {"k0":1,"k1":1}. With extra
    // ",\"k3\":2" and n = 40, the object repeats key k3 after 40 distinct keys, so the duplicate
    // is found far from its first use.
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":1");
    return s + extra + "}";
}

// Texts of every shape a run.json may have on disk, and every way of damaging one: the damaged
// ones are refused as a whole, wherever the damage lies relative to the meta.
const std::vector<std::string>& run_json_texts() {
    // The table is built once and is shared by both tests. RunMetaMembers indexes entries 0 and 1
    // directly, so those two must stay first.
    static const std::vector<std::string> texts = {
        // readable metas
        R"({"meta":{"automationId":"a","category":"c","startedAt":"s","finishedAt":"f","hastaSayisi":3},"patientIds":["p1","p2"]})",
        R"({"patientIds":["x"],"steps":[{"a":1,"category":"no"}],"meta":{"automationId":"b"}})",
        R"({"meta":{"automationId":1,"category":null,"startedAt":["s"],"finishedAt":{"x":"y"},"hastaSayisi":"3"}})",
        R"({"meta":{"hastaSayisi":-1}})",
        R"({"meta":{"hastaSayisi":-0}})",
        R"({"meta":{"hastaSayisi":2.5}})",
        R"({"meta":{"hastaSayisi":1e2}})",
        R"({"meta":{"hastaSayisi":18446744073709551615}})",
        R"({"meta":{"hastaSayisi":18446744073709551616}})",
        R"({"meta":{"hastaSayisi":true}})",
        R"({"meta":{"x":{"automationId":"inner","meta":{"category":"c"}},"automationId":"outer"}})",
        R"({"meta":{"x":[{"automationId":"inner"}],"y":["category"]}})",
        R"({"meta":{"category":"c"},"patientIds":["not a category"],"z":{"startedAt":"no"}})",
        R"({"other":{"category":"x","startedAt":"y"},"meta":{}})",
        R"({"m\u0065ta":{"automationId":"\u00e7al\u0131\u015fma","startedAt":"2024-05-01T10:00:00Z"}})",
        "{\"meta\":{\"automationId\":\"\xc3\xa7\xc4\xb1\"},\"notes\":\"\xe2\x82\xac\"}",
        "\r\n {\"meta\" : { \"automationId\" : \"a\" } } \t\n",
        R"({"meta":{},"deep":)" + nested(255) + "}",
        R"({"meta":{"automationId":"a"},"big":)" + many_keys(40) + "}",
        // metas that are not maps, or none
        R"({"meta":null,"patientIds":[]})",
        R"({"meta":[{"automationId":"a"}]})",
        R"({"meta":"a"})",
        R"({"meta":0})",
        R"({"meta":false})",
        R"({"meta":{}})",
        R"({"patientIds":[]})",
        R"({"x":{"meta":{"automationId":"a"}}})",
        R"([{"meta":{"automationId":"a"}}])",
        R"("meta")",
        "null",
        "5",
        // refused
        "",
        "   ",
        R"({"meta":{},"meta":{}})",
        R"({"meta":{},"m\u0065ta":{}})",
        R"({"meta":{"automationId":"a","automationId":"b"}})",
        R"({"meta":{"automationId":"a"},"steps":[{"k":1,"k":2}]})",
        R"({"meta":{"automationId":"a"},"big":)" + many_keys(40, R"(,"k3":2)") + "}",
        R"({"meta":{"automationId":"a"},"big":)" + many_keys(40, R"(,"k39":2)") + "}",
        "{\"meta\":{\"automationId\":\"a\"},\"x\":\"\xff\"}",
        "{\"meta\":{\"automationId\":\"a\"},\"x\":\"\xc3\"}",
        "{\"meta\":{\"automationId\":\"a\"},\"x\":\"\xed\xa0\x80\"}",
        R"({"meta":{"automationId":"a"},"x":"\ud800"})",
        R"({"meta":{"automationId":"a"},"x":1e400})",
        R"({"meta":{"automationId":"a"}} x)",
        R"({"meta":{"automationId":"a"}}{})",
        std::string(R"({"meta":{"automationId":"a"}})") + '\0',
        std::string(R"({"meta":{"automationId":"a"}})") + '\0' + "garbage",
        std::string(R"({"meta":{"automationId":"a)") + '\0' + R"("}})",
        "\xEF\xBB\xBF"
        R"({"meta":{"automationId":"a"}})",
        R"({"meta":{"automationId":"a"})",
        R"({"meta":{"automationId":"a"},})",
        R"({"meta":{"automationId":"a"}, /* note */ "x":1})",
        R"({"meta":{"automationId":"a"},"deep":)" + nested(256) + "}",
        R"({"meta":{"automationId":'a'}})",
        "{\"meta\":{\"automationId\":\"a\tb\"}}",
    };
    return texts;
}

// What the listing took from run.json before it was read event by event: the whole document read
// by the strict reader, then its `meta` member when it is a map.
std::optional<RunMeta> meta_through_the_strict_reader(std::string_view text) {
    // If the whole text fails the strict reader, the result is nullopt, the same outcome the event
    // reader must give for damaged input.
    auto doc = util::parse_strict(text);
    if (!doc) return std::nullopt;
    // A top level that is not an object, or an object without `meta`, yields a default RunMeta.
    // RunMetaMembers expects that default to describe as absent, with an empty id and a count of
    // 0.
    if (!doc->is_object() || !doc->contains("meta")) return RunMeta{};
    // When `meta` is present but is not a map, run_meta_of is still called. RunMetaMembers
    // expects, for example, an array meta to describe as "present other".
    return run_meta_of((*doc)["meta"]);
}

// Gives a line such as: present map "a" "c" "s" "f" 3. Missing optional members show as "-", and
// an empty optional shows as "refused".
std::string describe(const std::optional<RunMeta>& m) {
    if (!m) return "refused";
    const auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; };
    return (m->present ? "present" : "absent") + std::string(m->object ? " map " : " other ") +
           "\"" + m->automation_id + "\" " + opt(m->category) + " " + opt(m->started_at) + " " +
           opt(m->finished_at) + " " + std::to_string(m->patient_count);
}

TEST(ListingReader, RunMetaAgreesWithTheStrictReader) {
    // Counts the texts the strict reader refuses, so the closing check can confirm that the
    // damaged part of the table was really exercised.
    std::size_t refused = 0;
    for (const auto& text : run_json_texts()) {
        const auto expected = meta_through_the_strict_reader(text);
        refused += !expected;
        EXPECT_EQ(describe(read_run_json_meta(text)), describe(expected)) << text;
    }
    // Needs more than twenty refusals. If the strict reader accepted most damaged texts, both
    // readers could agree without the refusal paths ever being compared.
    EXPECT_GT(refused, 20u) << "the table holds damaged texts";
}

TEST(ListingReader, RunMetaMembers) {
    struct Case {
        std::string text;
        std::string meta;  // as `describe` writes it
    };
    // Pins concrete values beside the agreement test. Count values that are negative or fractional
    // give 0, while the largest 64-bit count is kept. An automationId nested deeper inside meta
    // loses to the outer one. A null meta reads as absent, while an array meta reads as present
    // but not a map.
    for (const auto& c : std::vector<Case>{
             {run_json_texts()[0], R"(present map "a" "c" "s" "f" 3)"},
             {run_json_texts()[1], R"(present map "b" - - - 0)"},
             {R"({"meta":{"hastaSayisi":-1}})", R"(present map "" - - - 0)"},
             {R"({"meta":{"hastaSayisi":2.5}})", R"(present map "" - - - 0)"},
             {R"({"meta":{"hastaSayisi":18446744073709551615}})",
              R"(present map "" - - - 18446744073709551615)"},
             {R"({"meta":{"x":{"automationId":"inner"},"automationId":"outer"}})",
              R"(present map "outer" - - - 0)"},
             {R"({"meta":{"category":"c"},"patientIds":["p"]})", R"(present map "" "c" - - 0)"},
             {R"({"meta":[{"automationId":"a"}]})", R"(present other "" - - - 0)"},
             {R"({"meta":null})", R"(absent other "" - - - 0)"},
             {R"([{"meta":{"automationId":"a"}}])", R"(absent other "" - - - 0)"},
             {R"({"meta":{"automationId":"a"},"steps":[{"k":1,"k":2}]})", "refused"},
         })
        EXPECT_EQ(describe(read_run_json_meta(c.text)), c.meta) << c.text;
}

// Writes one line per entry: the id, then ad, lastVisit and lastVisitTs, each either quoted or
// "-". An empty list gives "", which differs from "refused".
std::string describe(const std::optional<std::vector<PatientEntry>>& entries) {
    if (!entries) return "refused";
    std::string out;
    const auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; };
    for (const auto& e : *entries)
        out +=
            e.id + ": " + opt(e.ad) + " " + opt(e.last_visit) + " " + opt(e.last_visit_ts) + "\n";
    return out;
}

// The index as the listing read it before: the whole document read by the strict reader, walked
// in its (sorted) key order.
std::optional<std::vector<PatientEntry>> index_through_the_strict_reader(std::string_view text) {
    auto doc = util::parse_strict(text);
    if (!doc) return std::nullopt;
    std::vector<PatientEntry> out;
    // A valid top level that is not an object gives an empty list, not a refusal.
    if (!doc->is_object()) return out;
    // Every key gives an entry, even when its value is not an object. Such entries describe with
    // all three fields as "-", which is what "p4":5 and "c":null test.
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        PatientEntry e;
        e.id = it.key();
        const auto text_of = [&](const char* key) -> std::optional<std::string> {
            // A member counts only if it is a string directly inside the entry. Objects, arrays
            // and members nested deeper give nullopt.
            if (!it->is_object() || !it->contains(key) || !(*it)[key].is_string())
                return std::nullopt;
            return (*it)[key].get<std::string>();
        };
        e.ad = text_of("ad");
        e.last_visit = text_of("lastVisit");
        e.last_visit_ts = text_of("lastVisitTs");
        out.push_back(std::move(e));
    }
    return out;
}

TEST(ListingReader, PatientIndexAgreesWithTheStrictReader) {
    std::string big = "{";
    // Writes keys p39 down to p0, so the text order is the reverse of the sorted order the strict
    // side walks in. Only the first key written (i == 39) has no leading comma. The string is left
    // open so each use can close it or add one more key.
    for (int i = 40; i-- > 0;)
        big += (i == 39 ? "" : ",") + ("\"p" + std::to_string(i) + "\":{\"ad\":\"A" +
                                       std::to_string(i) + "\",\"lastVisitTs\":\"2024\"}");
    for (
        const auto& text : std::vector<std::string>{
            R"({"p3":{"ad":"C"},"p2":{"ad":"B","lastVisitTs":"2024-04-30"},"p1":{"ad":"A","lastVisit":"x","lastVisitTs":"2024-05-01"},"p4":5})",
            R"({"b":{"ad":{"x":"y"},"lastVisit":["z"],"extra":{"ad":"no"}},"a":[{"ad":"no"}],"c":null})",
            "{\"\xc3\xa7\":{\"ad\":\"\xc3\x87\"},\"z\":{},\"Z\":{},\"a\\u00e7\":{}}",
            big + "}",
            R"([{"p1":{"ad":"A"}}])",
            R"("index")",
            // refused
            big + R"(,"p7":{}})",
            big + R"(,"p39":{}})",
            R"({"p1":{},"p1":{}})",
            R"({"p1":{"ad":"A","ad":"B"}})",
            "{\"p1\":{\"ad\":\"\xff\"}}",
            R"({"p1":{"ad":"A"}} trailing)",
            "",
        }) {
        // Comparing the described lists also compares their order, so the event reader must give
        // entries in the strict reader's key order, not in text order. The two texts that append
        // "p7" or "p39" repeat a key that already appears early or first in `big`.
        EXPECT_EQ(describe(read_patient_index(text)),
                  describe(index_through_the_strict_reader(text)))
            << text;
    }
}

}  // namespace
}  // namespace nuvak::storage::listing
