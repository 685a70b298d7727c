/*
 * Checks the per-user storage readers and the storage commands against a temporary data tree built
 * by StorageTree, whose files are written plain, sealed under a user's key, or made as folders.
 * Direct calls name the tree's owner as their first argument: kLegacy for the bare data root, or a
 * user id for that user's folder. Command tests go through TestApp and command_registry instead,
 * where set_current_user chooses the tree that later commands read. The cases pin how damaged,
 * foreign or oddly named files are tolerated, how listings are sorted and counted, which ids are
 * refused, and the exact bytes of the answers.
 */
#include "services/storage/storage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "core/dispatcher.hpp"
#include "platform/opener.hpp"
#include "support/storage_tree.hpp"
#include "support/stub_opener.hpp"
#include "support/test_app.hpp"

namespace nuvak::storage {
namespace {

using testing::StorageTree;
// An empty User means the data root itself; value_or below prints it as "(no user)".
const StorageTree::User kLegacy;  // no user: files directly in the data root
// u1's folder sits at users/u1 under the data root, as the paths checked in the command tests
// show.
const StorageTree::User kU1 = "u1";

// Nothing here can pick a doctor by itself: each reader and writer of a tree is told whose it is,
// so work that runs later or elsewhere (a lane, a pool) cannot land in whoever is signed in then.
static_assert(!std::is_invocable_v<decltype(&patient_list)>);
// Taking the address of an overloaded function inside decltype does not compile, so each assert
// also pins that the name has a single declaration. This is the only positive check, and it ties
// patient_list to a const UserId&.
static_assert(std::is_invocable_v<decltype(&patient_list), const UserId&>);
// Each negative check rejects a call shape that leaves out the user, so a caller that drops it
// fails to compile rather than falling back on whichever user is current.
static_assert(!std::is_invocable_v<decltype(&run_list)>);
static_assert(!std::is_invocable_v<decltype(&run_delete), std::string_view>);
static_assert(!std::is_invocable_v<decltype(&read_json_file), const fs::path&>);
static_assert(!std::is_invocable_v<decltype(&tree_dir)>);
static_assert(!std::is_invocable_v<decltype(&require_user)>);

// read_json_file answers std::nullopt for every failure here: an empty, missing, non-UTF-8,
// truncated or non-JSON file, a folder, a file sealed under another key, or a file opened by the
// wrong reader. Any well-formed value comes back, arrays and bare strings included.
TEST(Storage, ReadJsonFileTolerance) {
    StorageTree t;
    t.plain(kLegacy, "empty.json", "");
    t.plain(kLegacy, "arr.json", "[1,\"a\"]");
    // Spaces around a bare string are allowed, so it reads back as json("text").
    t.plain(kLegacy, "scalar.json", " \"text\" ");
    // The bytes inside the quotes are not UTF-8, so the parse is refused even though the JSON
    // shape is sound.
    t.plain(kLegacy, "bad.json", "\"\xff\xfe\"");
    t.plain(kLegacy, "broken.json", "{\"a\":");
    // Written plain, so a leading control byte makes it neither sealed data the reader can open
    // nor JSON.
    t.plain(kLegacy, "damaged.json", "\x01garbage");
    t.folder(kLegacy, "folder.json");
    t.sealed(kLegacy, "device.json", R"({"k":1})");
    t.sealed("u1", "mine.json", R"({"k":2})");
    // Lies in u1's folder but is sealed under u2's key, so u1 cannot open it although the folder
    // is u1's own.
    t.sealed("u1", "theirs.json", R"({"k":3})", "u2");
    // Opens under u1's key, but the text inside is not UTF-8, so the refusal comes from the parse
    // and not the key.
    t.sealed("u1", "sealed-bad-utf8.json", "\"\xc3\"");
    struct Case {
        StorageTree::User reader;  // whose key opens it
        StorageTree::User folder;  // whose folder holds the file
        const char* name;
        std::optional<json> expected;
    };
    // The last two cases aim a u2 reader and a data-root reader at u1's file by its full path. The
    // reader's key alone decides, so both get nullopt.
    for (const auto& c : std::vector<Case>{
             {kLegacy, kLegacy, "empty.json", std::nullopt},
             {kLegacy, kLegacy, "missing.json", std::nullopt},
             {kLegacy, kLegacy, "folder.json", std::nullopt},
             {kLegacy, kLegacy, "bad.json", std::nullopt},
             {kLegacy, kLegacy, "broken.json", std::nullopt},
             {kLegacy, kLegacy, "damaged.json", std::nullopt},
             {kLegacy, kLegacy, "arr.json", json::parse("[1,\"a\"]")},
             {kLegacy, kLegacy, "scalar.json", json("text")},
             {kLegacy, kLegacy, "device.json", json::parse(R"({"k":1})")},
             {"u1", "u1", "mine.json", json::parse(R"({"k":2})")},
             {"u1", "u1", "theirs.json", std::nullopt},
             {"u1", "u1", "sealed-bad-utf8.json", std::nullopt},
             {"u2", "u1", "mine.json", std::nullopt},
             {kLegacy, "u1", "mine.json", std::nullopt},
         }) {
        // The path is complete here; the reader argument only picks the key used to open sealed
        // files.
        EXPECT_EQ(read_json_file(c.reader, t.dir_of(c.folder) / c.name), c.expected)
            << c.name << " read as " << c.reader.value_or("(no user)");
    }
}

// patient_list turns the index object into an array sorted by lastVisitTs, greatest first,
// followed by the entries without one in ascending id order. p1 outranks p2 by its later stamp,
// then p3 and p4 follow by id. An entry that is not an object, like p4's 5, is still listed, with
// null fields.
TEST(Storage, PatientListOrderAndVisitCount) {
    StorageTree t;
    t.plain(kLegacy, ".index/patients.json",
            R"({"p3":{"ad":"C"},"p2":{"ad":"B","lastVisitTs":"2024-04-30"},
               "p1":{"ad":"A","lastVisit":"x","lastVisitTs":"2024-05-01"},"p4":5})");
    t.plain(kLegacy, "patients/p1/visits/a.json", "{}");
    t.plain(kLegacy, "patients/p1/visits/b.json", "{}");
    // Neither this file nor the bare .json below counts as a visit.
    t.plain(kLegacy, "patients/p1/visits/c.txt", "");
    t.plain(kLegacy, "patients/p1/visits/.json", "");
    t.folder(kLegacy, "patients/p1/visits/d.json");       // counted whatever its kind
    t.plain(kLegacy, "patients/p2/visits/e.JSON", "{}");  // the extension compares exactly
    auto list = patient_list(kLegacy);
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
    // Three visits: a.json, b.json and the folder d.json, with c.txt and .json left out.
    EXPECT_EQ(list[0]["visit_count"], 3);
    EXPECT_EQ(list[1]["visit_count"], 0);
    // The index's lastVisit is passed on as last_visit.
    EXPECT_EQ(list[0]["last_visit"], "x");
    // p4's index value 5 is not an object, so its fields answer null.
    EXPECT_EQ(list[3]["ad"], nullptr);
    EXPECT_EQ(list[3]["last_visit_ts"], nullptr);
}

// A user's index and visit folders are read only from that user's tree. The data root has no
// index, so kLegacy lists nothing even though a visit file for b lies there, while u1's sealed
// index lists three patients whose visits are counted in u1's folders.
TEST(Storage, PatientListReadsOnlyTheGivenUsersIndex) {
    StorageTree t;
    EXPECT_EQ(patient_list(kLegacy), json::array());  // no index
    t.sealed("u1", ".index/patients.json", R"({"b":{},"a":{},"c..d":{}})");
    t.plain("u1", "patients/b/visits/r.json", "{}");
    // This root-level visit must not add to u1's count for b, which stays 1.
    t.plain(kLegacy, "patients/b/visits/r.json", "{}");
    EXPECT_EQ(patient_list(kLegacy), json::array());  // the data root has no index
    auto list = patient_list(kU1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "a");  // no time stamps: ascending id order
    EXPECT_EQ(list[1]["id"], "b");
    EXPECT_EQ(list[1]["visit_count"], 1);
    // The .. inside this id is what the rule rejects, just as run_delete refuses a..b.
    EXPECT_EQ(list[2]["id"], "c..d");
    EXPECT_EQ(list[2]["visit_count"], 0);  // an id failing the rule is never joined into a path
    t.key("u2");                           // u2's tree has no index of its own
    EXPECT_EQ(patient_list("u2"), json::array());
}

// Run folders and visit files whose names are not UTF-8 are answered with U+FFFD in place of the
// bad byte. The files are still read through their real names, so the run answers readable and the
// visit keeps its ts. No user is set, so both commands read the data root.
TEST(Storage, NamesThatAreNotUtf8AreAnsweredWithReplacementCharacters) {
    StorageTree t;
    t.plain(kLegacy, "runs/r\xff/run.json", R"({"meta":{"startedAt":"1"}})");
    t.plain(kLegacy, "patients/p1/visits/v\xfe.json", R"({"ts":"1"})");
    testing::TestApp app;
    auto runs = app.call(command_registry(), "run_list");
    ASSERT_TRUE(runs.ok) << runs.value;
    ASSERT_EQ(runs.value.size(), 1u);
    EXPECT_EQ(runs.value[0]["run_id"], "r\uFFFD");
    // The path is the runs folder's string plus "/" and the replaced name, so it is for display
    // and differs from the name on disk.
    EXPECT_EQ(runs.value[0]["path"], (t.root() / "runs").string() + "/r\uFFFD");
    EXPECT_EQ(runs.value[0]["readable"], true);  // read under its real name
    // Arguments go in as a JSON object, with the patient under "id".
    auto visits = app.call(command_registry(), "patient_list_visits", {{"id", "p1"}});
    ASSERT_TRUE(visits.ok) << visits.value;
    EXPECT_EQ(visits.value[0]["run_id"], "v\uFFFD");
    EXPECT_EQ(visits.value[0]["ts"], "1");
}

// patient_list_visits lists a patient's visit files by ts, greatest first. A file that is not JSON
// is still listed, here last, with empty strings. An unknown patient, or an id the rule refuses,
// gives an empty array rather than an error.
TEST(Storage, PatientVisits) {
    StorageTree t;
    t.plain(kLegacy, "patients/p1/visits/r1.json", R"({"automationId":"a","ts":"2024-05-01"})");
    t.plain(kLegacy, "patients/p1/visits/r2.json", R"({"automationId":"b","ts":"2024-05-02"})");
    t.plain(kLegacy, "patients/p1/visits/r3.json", "not json");
    auto v = patient_list_visits(kLegacy, "p1");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 3u);
    // r2's ts is the later of the two, so r2 comes first.
    EXPECT_EQ((*v)[0]["run_id"], "r2");
    EXPECT_EQ((*v)[1]["run_id"], "r1");
    EXPECT_EQ((*v)[2]["ts"], "");
    EXPECT_EQ((*v)[2]["automation_id"], "");
    // value() throws on an error answer, so these lines also check that both calls succeed.
    EXPECT_EQ(patient_list_visits(kLegacy, "nobody").value(), json::array());
    // The slash makes a/b fail the id rule, and it answers like a missing patient.
    EXPECT_EQ(patient_list_visits(kLegacy, "a/b").value(), json::array());
}

// run_list reads each folder under runs. run.json's meta object wins, and meta.json is consulted
// only when run.json cannot be read. A folder with neither usable is listed unreadable with empty
// fields. Plain files and symlinked folders are not listed.
TEST(Storage, RunListAndMeta) {
    StorageTree t;
    // Not a folder, so it is never a run.
    t.plain(kLegacy, "runs/plain.txt", "");
    t.folder(kLegacy, "runs/empty");
    t.plain(kLegacy, "runs/r3/run.json",
            R"({"meta":{"automationId":"a","startedAt":"2024-01-03","hastaSayisi":3}})");
    // Ignored, because run.json here is readable and has a meta.
    t.plain(kLegacy, "runs/r3/meta.json", R"({"automationId":"legacy"})");
    t.plain(kLegacy, "runs/neg/run.json",
            R"({"meta":{"hastaSayisi":-1,"startedAt":"2024-01-01"}})");
    t.plain(kLegacy, "runs/frac/run.json",
            R"({"meta":{"hastaSayisi":2.5,"startedAt":"2024-01-02"}})");
    t.plain(kLegacy, "runs/damaged/run.json", "{");
    t.plain(kLegacy, "runs/damaged/meta.json", R"({"automationId":"old","category":"c"})");
    t.sealed(kLegacy, "runs/sealed/run.json", R"({"meta":{"automationId":"s","hastaSayisi":0}})");
    t.sealed(kLegacy, "runs/foreign/run.json", R"({"meta":{"automationId":"f"}})", "u9");
    // Readable but without a meta object, so the meta.json beside it is still not used.
    t.plain(kLegacy, "runs/nometa/run.json", R"({"patientIds":[]})");
    t.plain(kLegacy, "runs/nometa/meta.json", R"({"automationId":"ignored"})");
    // No run.json, and a meta.json holding JSON null does not count as meta.
    t.plain(kLegacy, "runs/nullmeta/meta.json", "null");
    t.put(t.outside() / "r9/run.json", R"({"meta":{"automationId":"outside"}})");
    // A link inside runs to a run folder outside the tree.
    fs::create_directory_symlink(t.outside() / "r9", t.root() / "runs" / "linked");
    auto v = run_list(kLegacy);
    ASSERT_TRUE(v);
    std::map<std::string, json> by;
    std::vector<std::string> order;
    for (const auto& e : *v) {
        by[e["run_id"]] = e;
        order.push_back(e["run_id"]);
    }
    EXPECT_EQ(by.count("plain.txt"), 0u);
    // r3 has the greatest startedAt of the three dated runs.
    EXPECT_EQ(order[0], "r3");
    EXPECT_EQ(by["r3"]["patient_count"], 3);
    EXPECT_EQ(by["r3"]["automation_id"], "a");
    // hastaSayisi of -1 and of 2.5 both give 0; only r3's 3 comes through.
    EXPECT_EQ(by["neg"]["patient_count"], 0);
    EXPECT_EQ(by["frac"]["patient_count"], 0);
    EXPECT_EQ(by["empty"]["readable"], false);
    EXPECT_EQ(by["empty"]["automation_id"], "");
    EXPECT_EQ(by["damaged"]["automation_id"], "old");
    // A damaged run.json with a meta.json beside it is readable, takes its category from
    // meta.json, and answers started_at null because meta.json has none.
    EXPECT_EQ(by["damaged"]["readable"], true);
    EXPECT_EQ(by["damaged"]["category"], "c");
    EXPECT_EQ(by["damaged"]["started_at"], nullptr);
    EXPECT_EQ(by["sealed"]["automation_id"], "s");
    EXPECT_EQ(by["foreign"]["readable"], false);  // sealed under another key reads as no meta
    EXPECT_EQ(by["nometa"]["readable"], false);   // a readable run.json never falls back
    EXPECT_EQ(by["nometa"]["automation_id"], "");
    EXPECT_EQ(by["nullmeta"]["readable"], false);
    // The linked folder is skipped entirely, so nothing outside the tree is listed through runs.
    EXPECT_EQ(by.count("linked"), 0u);
    // Guards the begin() + 3 below, which would run past the end with fewer entries.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"r3", "frac", "neg"}))
        << "runs with startedAt first, greatest first";
}

// A run.json damaged after its meta is refused as a whole, as one damaged before it: the run
// lists from its legacy meta.json when it has one, else as unreadable.
TEST(Storage, RunListRefusesRunFilesDamagedAfterTheMeta) {
    StorageTree t;
    // The prefix leaves the outer object open, so each case appends its own tail after a sound
    // meta.
    const std::string meta = R"({"meta":{"automationId":"new","startedAt":"2024-02-01"})";
    struct Case {
        const char* run;
        std::string text;
        bool legacy;  // a meta.json beside it
        const char* automation_id;
        bool readable;
    };
    // Each tail makes the whole file unacceptable: a repeated key, an escaped lone surrogate, a
    // raw byte that is not UTF-8, a second value after the object, a NUL after it, or arrays
    // nested 256 deep. Only "sound" closes cleanly and lists its own automationId "new".
    const std::vector<Case> cases = {
        {"repeat", meta + R"(,"steps":[{"k":1,"k":2}]})", true, "old", true},
        {"utf8", meta + R"(,"patientIds":["\ud800"]})", true, "old", true},
        {"bytes", meta + ",\"patientIds\":[\"\xff\"]}", false, "", false},
        {"trailing", meta + "} {}", true, "old", true},
        {"nul", meta + std::string("}\0", 2), true, "old", true},
        {"deep", meta + R"(,"x":)" + std::string(256, '[') + std::string(256, ']') + "}", false, "",
         false},
        {"sound", meta + R"(,"steps":[{"k":1}]})", true, "new", true},
    };
    for (const auto& c : cases) {
        // All files are sealed under the data root's key, so each refusal comes from the content
        // and not the key.
        t.sealed(kLegacy, fmt::format("runs/{}/run.json", c.run), c.text);
        if (c.legacy)
            t.sealed(kLegacy, fmt::format("runs/{}/meta.json", c.run), R"({"automationId":"old"})");
    }
    testing::TestApp app;
    auto runs = app.call(command_registry(), "run_list");
    ASSERT_TRUE(runs.ok) << runs.value;
    std::map<std::string, json> by;
    // A run missing from the answer would be created as null by operator[] in the checks below and
    // fail them.
    for (const auto& e : runs.value) by[e["run_id"]] = e;
    for (const auto& c : cases) {
        EXPECT_EQ(by[c.run]["automation_id"], c.automation_id) << c.run;
        EXPECT_EQ(by[c.run]["readable"], c.readable) << c.run;
    }
}

// The answers' bytes: members in the record's order, absent texts as null or "", counts as
// integers.
TEST(StorageCommands, ListingAnswersByteForByte) {
    // The answers are compared as serialized text, so member order counts. Runs give run_id,
    // automation_id, category, started_at, finished_at, patient_count, readable and path; patients
    // give id, ad, last_visit, last_visit_ts and visit_count. An absent automationId answers "",
    // while an absent category or date answers null.
    StorageTree t;
    t.sealed("u1", "runs/r1/run.json",
             R"({"patientIds":["p1"],"meta":{"hastaSayisi":2,"automationId":"a","category":"c",)"
             R"("startedAt":"2024-05-01T10:00:00Z","finishedAt":"2024-05-01T10:05:00Z"}})");
    t.sealed("u1", "runs/r2/run.json", R"({"meta":{"startedAt":"2024-05-02T08:00:00Z"}})");
    t.folder("u1", "runs/r3");
    t.sealed("u1", ".index/patients.json",
             R"({"p2":{"lastVisitTs":"2024-05-02","ad":"Ayşe"},"p1":{"ad":"Ali"},"p3":7})");
    // Plain although the index is sealed, and it still counts as p1's one visit.
    t.plain("u1", "patients/p1/visits/r1.json", "{}");
    testing::TestApp app;
    const auto& reg = command_registry();
    ASSERT_TRUE(app.call(reg, "set_current_user", {{"userId", "u1"}}).ok);
    // Run paths are absolute and sit under users/u1/runs once u1 is current.
    const std::string runs = (t.root() / "users/u1/runs").string();
    // Runs come r2 then r1 by startedAt, greatest first, and r3 last with none. The doubled braces
    // are literal braces for fmt, and {0} is the runs folder.
    EXPECT_EQ(app.call(reg, "run_list").ordered.dump(),
              fmt::format(R"([{{"run_id":"r2","automation_id":"","category":null,)"
                          R"("started_at":"2024-05-02T08:00:00Z","finished_at":null,)"
                          R"("patient_count":0,"readable":true,"path":"{0}/r2"}},)"
                          R"({{"run_id":"r1","automation_id":"a","category":"c",)"
                          R"("started_at":"2024-05-01T10:00:00Z",)"
                          R"("finished_at":"2024-05-01T10:05:00Z","patient_count":2,)"
                          R"("readable":true,"path":"{0}/r1"}},)"
                          R"({{"run_id":"r3","automation_id":"","category":null,)"
                          R"("started_at":null,"finished_at":null,"patient_count":0,)"
                          R"("readable":false,"path":"{0}/r3"}}])",
                          runs));
    // p2 comes first for its lastVisitTs, then p1 and p3 by id; p3's value 7 gives nulls.
    EXPECT_EQ(app.call(reg, "patient_list").ordered.dump(),
              R"([{"id":"p2","ad":"Ayşe","last_visit":null,"last_visit_ts":"2024-05-02",)"
              R"("visit_count":0},)"
              R"({"id":"p1","ad":"Ali","last_visit":null,"last_visit_ts":null,"visit_count":1},)"
              R"({"id":"p3","ad":null,"last_visit":null,"last_visit_ts":null,"visit_count":0}])");
}

// run_read_patient_ids takes run.json's patientIds when present and drops entries that are not
// strings. Only when run.json has none does it read patient-ids.json, which is refused whole if
// any entry is not a string. An id the rule refuses gives an empty array.
TEST(Storage, RunPatientIds) {
    StorageTree t;
    t.plain(kLegacy, "runs/a/run.json", R"({"patientIds":["p1",2,"p3"]})");
    t.plain(kLegacy, "runs/b/run.json", R"({"meta":{}})");
    t.plain(kLegacy, "runs/b/patient-ids.json", R"(["x","y"])");
    t.plain(kLegacy, "runs/c/patient-ids.json", R"(["x",1])");
    t.plain(kLegacy, "runs/d/run.json", R"({"patientIds":[]})");
    t.plain(kLegacy, "runs/d/patient-ids.json", R"(["ignored"])");
    // The number 2 is dropped and the strings keep their order.
    EXPECT_EQ(run_read_patient_ids(kLegacy, "a"), json::parse(R"(["p1","p3"])"));
    EXPECT_EQ(run_read_patient_ids(kLegacy, "b"), json::parse(R"(["x","y"])"));
    // Unlike patientIds in run.json, one non-string entry here empties the whole answer.
    EXPECT_EQ(run_read_patient_ids(kLegacy, "c"), json::array());
    // An empty patientIds still counts as present, so patient-ids.json is not read.
    EXPECT_EQ(run_read_patient_ids(kLegacy, "d"), json::array());
    EXPECT_EQ(run_read_patient_ids(kLegacy, "../x"), json::array());
}

// run_delete refuses the data root and names the id rule rejects, treats a missing run as done,
// removes one run folder, and removes a symlink without touching its target.
TEST(Storage, RunDelete) {
    StorageTree t;
    t.plain(kU1, "runs/r1/run.json", "{}");
    t.plain(kU1, "runs/r2/run.json", "{}");
    t.plain(kU1, "outside/keep.txt", "keep");
    const auto runs = t.dir_of(kU1) / "runs";
    // A link inside runs to a folder in u1's tree but outside runs.
    fs::create_directory_symlink(t.dir_of(kU1) / "outside", runs / "linked");
    // Nobody signed in: nothing is removed, the doctor's runs least of all.
    EXPECT_EQ(run_delete(kLegacy, "r1").error(), "Oturum açmış hekim yok: kayıt yazılmadı.");
    // The length-4 constructor keeps the NUL; a plain C string would stop at "r1", which is a
    // valid name.
    for (const std::string& bad :
         std::vector<std::string>{"a/b", "a..b", ".", "", std::string("r1\0x", 4)})
        EXPECT_EQ(run_delete(kU1, bad).error(), "Geçersiz run yolu") << bad;
    // None of the refused calls removed anything.
    EXPECT_TRUE(fs::exists(runs / "r1/run.json"));
    // A run that does not exist is no error.
    EXPECT_TRUE(run_delete(kU1, "nope").has_value());
    EXPECT_TRUE(run_delete(kU1, "r1").has_value());
    EXPECT_FALSE(fs::exists(runs / "r1"));
    EXPECT_TRUE(fs::exists(runs / "r2"));
    EXPECT_TRUE(run_delete(kU1, "linked").has_value());
    // symlink_status looks at the link itself, so this checks that the link is gone, not merely
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(runs / "linked")));
    EXPECT_TRUE(fs::exists(t.dir_of(kU1) / "outside/keep.txt"));
}

// With no user, the data dir path is the data root and index_read answers an empty object. A
// refused user id changes nothing; u1 moves the path to users/u1 and reads the plain index there;
// arguments without userId clear the user again.
TEST(StorageCommands, UserScopedAnswers) {
    StorageTree t;
    t.plain(kLegacy, "users/u1/.index/patients.json", R"({"p9":{}})");
    testing::TestApp app;
    const auto& reg = command_registry();
    EXPECT_EQ(app.call(reg, "storage_data_dir_path").value, t.root().string());
    EXPECT_EQ(app.call(reg, "index_read").value, json::object());
    auto bad = app.call(reg, "set_current_user", {{"userId", "a/b"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "Geçersiz kullanıcı ID");
    EXPECT_TRUE(app.call(reg, "set_current_user", {{"userId", "u1"}}).ok);
    EXPECT_EQ(app.call(reg, "storage_data_dir_path").value, (t.root() / "users/u1").string());
    EXPECT_EQ(app.call(reg, "patient_list").value[0]["id"], "p9");
    // No userId member clears the current user, so patient_list reads the data root, which has no
    // index.
    EXPECT_TRUE(app.call(reg, "set_current_user", json::object()).ok);
    EXPECT_EQ(app.call(reg, "patient_list").value, json::array());
}

// Asking for the data dir path only computes it. storage_open_data_dir creates the user's folder,
// answers its path, and runs the opener once with that path, which the program placed in bin
// records.
TEST(StorageCommands, OpenDataDirMakesTheUserFolderAndOpensIt) {
    StorageTree t;
    testing::ScratchDir bin;
    testing::OpenerOnPath opener(bin);
    // Keeps the opener's environment in force for the rest of the test.
    testing::ScopedEnvList path(opener.env());
    testing::TestApp app;
    const auto& reg = command_registry();
    ASSERT_TRUE(app.call(reg, "set_current_user", {{"userId", "u1"}}).ok);
    const auto dir = t.root() / "users/u1";
    EXPECT_EQ(app.call(reg, "storage_data_dir_path").value, dir.string());
    EXPECT_FALSE(fs::exists(dir));  // asking for the path creates nothing
    auto a = app.call(reg, "storage_open_data_dir");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, dir.string());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(opener.runs(), (std::vector<std::string>{"1\t" + dir.string()}));
}

// An opener that exits with status 3 makes the command fail with the same text a direct
// platform::open_with_default_app call gives. A file where the users folder belongs makes the
// folder's creation fail, so the opener is never run for that call.
TEST(StorageCommands, OpenDataDirPassesFailuresOn) {
    StorageTree t;
    testing::ScratchDir bin;
    testing::OpenerOnPath opener(bin, "exit 3\n");
    testing::ScopedEnvList path(opener.env());
    testing::TestApp app;
    const auto& reg = command_registry();
    auto refused = app.call(reg, "storage_open_data_dir");
    EXPECT_FALSE(refused.ok);
    // This direct call runs the opener itself, which is the second of the two runs counted at the
    // end.
    EXPECT_EQ(refused.value, platform::open_with_default_app(t.root().string()).error().display());

    StorageTree::put(t.root() / "users", "a file where the users folder belongs");
    // Setting the user succeeds despite the blocked path, because it creates nothing on disk.
    ASSERT_TRUE(app.call(reg, "set_current_user", {{"userId", "u1"}}).ok);
    auto blocked = app.call(reg, "storage_open_data_dir");
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.value, "Not a directory (os error 20)");
    EXPECT_EQ(opener.runs().size(),
              2u);  // the refused run and the check above, not the blocked one
}

// Every set_current_user call is followed by run_list, whose one run names the tree in force. A
// refused id answers the error text and keeps the tree from before it, while a null userId, or no
// userId at all, goes back to the data root.
TEST(StorageCommands, SetCurrentUserSwitchesEveryPath) {
    StorageTree t;
    t.plain(kLegacy, "runs/legacy/run.json", R"({"meta":{}})");
    t.plain("u1", "runs/mine/run.json", R"({"meta":{}})");
    testing::TestApp app;
    const auto& reg = command_registry();
    struct Step {
        json args;
        bool ok;
        std::string run;  // the one run listed afterwards
    };
    for (const auto& s : std::vector<Step>{{{{"userId", "u1"}}, true, "mine"},
                                           {{{"userId", "a..b"}}, false, "mine"},
                                           {{{"userId", nullptr}}, true, "legacy"},
                                           {{{"userId", "u1"}}, true, "mine"},
                                           {json::object(), true, "legacy"},
                                           {{{"userId", "."}}, false, "legacy"}}) {
        auto a = app.call(reg, "set_current_user", s.args);
        EXPECT_EQ(a.ok, s.ok) << s.args;
        // Success answers JSON null; a refusal answers the error text.
        EXPECT_EQ(a.value, s.ok ? json(nullptr) : json("Geçersiz kullanıcı ID")) << s.args;
        auto runs = app.call(reg, "run_list").value;
        ASSERT_EQ(runs.size(), 1u) << s.args;
        EXPECT_EQ(runs[0]["run_id"], s.run) << s.args;
    }
}

}  // namespace
}  // namespace nuvak::storage
