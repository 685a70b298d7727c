/*
 * Checks the storage readers and commands through a current user kept in process-wide state. Tree
 * points the data-folder environment variable at a fresh temporary folder and clears the current
 * user, so the functions called here without a user argument read that folder as the data root.
 * Both the variable and the current user are process-wide, so two Trees alive at once would share
 * them. Each test makes its own Tree, and its destructor resets both.
 */
#include "services/storage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/dispatcher.hpp"
#include "support/test_app.hpp"

namespace nuvak::storage {
namespace {

// A data root in a fresh temporary folder, with helpers to lay out the per-user tree.
class Tree {
public:
    Tree() {
        // mkdtemp replaces the X's in this buffer in place and creates the folder, so tmpl must be
        // a writable array and not a literal.
        char tmpl[] = "/tmp/nuvak-tree-XXXXXX";
        root_ = mkdtemp(tmpl);
        // The final 1 overwrites any value already set.
        setenv("NUVAK_DATA_DIR", root_.c_str(), 1);
        set_current_user_id(std::nullopt);
    }
    // The user is cleared and the variable removed before the folder goes. remove_all takes an
    // error_code so a failed cleanup cannot throw out of the destructor.
    ~Tree() {
        set_current_user_id(std::nullopt);
        unsetenv("NUVAK_DATA_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void file(const fs::path& rel, std::string_view content) {
        auto p = root_ / rel;
        fs::create_directories(p.parent_path());
        // Binary mode writes the bytes unchanged, which the files with control bytes and non-UTF-8
        // bytes need.
        std::ofstream(p, std::ios::binary) << content;
    }
    void dir(const fs::path& rel) { fs::create_directories(root_ / rel); }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Every unreadable file answers nullopt; only the well-formed array comes back.
TEST(Storage, ReadJsonFileTolerance) {
    Tree t;
    t.file("empty.json", "");
    t.file("arr.json", "[1,\"a\"]");
    t.file("bad.json", "\xff\xfe");
    t.file("broken.json", "{\"a\":");
    // A leading control byte followed by text is not JSON, so a plain read refuses it.
    t.file("sealed.json", "\x01garbage");
    t.dir("folder.json");
    struct Case {
        const char* name;
        std::optional<json> expected;
    };
    for (const auto& c : std::vector<Case>{{"empty.json", std::nullopt},
                                           {"missing.json", std::nullopt},
                                           {"folder.json", std::nullopt},
                                           {"bad.json", std::nullopt},
                                           {"broken.json", std::nullopt},
                                           {"sealed.json", std::nullopt},
                                           {"arr.json", json::parse("[1,\"a\"]")}}) {
        EXPECT_EQ(read_json_file(t.root() / c.name), c.expected) << c.name;
    }
}

// p1 sorts before p2 by its later lastVisitTs, then p3 and p4 follow by id. p1 counts two visits,
// a.json and b.json, since c.txt and the bare .json are left out.
TEST(Storage, PatientListOrderAndVisitCount) {
    Tree t;
    t.file(".index/patients.json",
           R"({"p3":{"ad":"C"},"p2":{"ad":"B","lastVisitTs":"2024-04-30"},
               "p1":{"ad":"A","lastVisit":"x","lastVisitTs":"2024-05-01"},"p4":5})");
    t.file("patients/p1/visits/a.json", "{}");
    t.file("patients/p1/visits/b.json", "{}");
    t.file("patients/p1/visits/c.txt", "");
    t.file("patients/p1/visits/.json", "");
    auto list = patient_list();
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
    EXPECT_EQ(list[0]["visit_count"], 2);
    EXPECT_EQ(list[0]["last_visit"], "x");
    EXPECT_EQ(list[3]["ad"], nullptr);
    EXPECT_EQ(list[3]["last_visit_ts"], nullptr);
}

// Visits come by ts, greatest first. A non-JSON file is listed last with empty strings, and an
// unknown or refused id gives an empty array.
TEST(Storage, PatientVisits) {
    Tree t;
    t.file("patients/p1/visits/r1.json", R"({"automationId":"a","ts":"2024-05-01"})");
    t.file("patients/p1/visits/r2.json", R"({"automationId":"b","ts":"2024-05-02"})");
    t.file("patients/p1/visits/r3.json", "not json");
    auto v = patient_list_visits("p1");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 3u);
    EXPECT_EQ((*v)[0]["run_id"], "r2");
    EXPECT_EQ((*v)[1]["run_id"], "r1");
    EXPECT_EQ((*v)[2]["ts"], "");
    EXPECT_EQ((*v)[2]["automation_id"], "");
    EXPECT_EQ(patient_list_visits("nobody").value(), json::array());
    EXPECT_EQ(patient_list_visits("a/b").value(), json::array());
}

// run.json's meta wins over meta.json, and a damaged run.json falls back to meta.json and stays
// readable. An empty folder is unreadable, a plain file is skipped, and counts of -1 or 2.5 become
// 0.
TEST(Storage, RunListAndMeta) {
    Tree t;
    t.file("runs/plain.txt", "");
    t.dir("runs/empty");
    t.file("runs/r3/run.json", R"({"meta":{"automationId":"a","startedAt":"2024-01-03","hastaSayisi":3}})");
    t.file("runs/r3/meta.json", R"({"automationId":"legacy"})");
    t.file("runs/neg/run.json", R"({"meta":{"hastaSayisi":-1,"startedAt":"2024-01-01"}})");
    t.file("runs/frac/run.json", R"({"meta":{"hastaSayisi":2.5,"startedAt":"2024-01-02"}})");
    t.file("runs/damaged/run.json", "{");
    t.file("runs/damaged/meta.json", R"({"automationId":"old","category":"c"})");
    auto v = run_list();
    ASSERT_TRUE(v);
    std::map<std::string, json> by;
    std::vector<std::string> order;
    for (const auto& e : *v) {
        by[e["run_id"]] = e;
        order.push_back(e["run_id"]);
    }
    EXPECT_EQ(by.count("plain.txt"), 0u);
    EXPECT_EQ(order[0], "r3");
    EXPECT_EQ(by["r3"]["patient_count"], 3);
    EXPECT_EQ(by["r3"]["automation_id"], "a");
    EXPECT_EQ(by["neg"]["patient_count"], 0);
    EXPECT_EQ(by["frac"]["patient_count"], 0);
    EXPECT_EQ(by["empty"]["readable"], false);
    EXPECT_EQ(by["empty"]["automation_id"], "");
    EXPECT_EQ(by["damaged"]["automation_id"], "old");
    EXPECT_EQ(by["damaged"]["readable"], true);
}

// patientIds from run.json drops non-strings. patient-ids.json is read only when run.json has no
// patientIds, and it is refused whole for a single non-string.
TEST(Storage, RunPatientIds) {
    Tree t;
    t.file("runs/a/run.json", R"({"patientIds":["p1",2,"p3"]})");
    t.file("runs/b/run.json", R"({"meta":{}})");
    t.file("runs/b/patient-ids.json", R"(["x","y"])");
    t.file("runs/c/patient-ids.json", R"(["x",1])");
    t.file("runs/d/run.json", R"({"patientIds":[]})");
    t.file("runs/d/patient-ids.json", R"(["ignored"])");
    EXPECT_EQ(run_read_patient_ids("a"), json::parse(R"(["p1","p3"])"));
    EXPECT_EQ(run_read_patient_ids("b"), json::parse(R"(["x","y"])"));
    EXPECT_EQ(run_read_patient_ids("c"), json::array());
    EXPECT_EQ(run_read_patient_ids("d"), json::array());
    EXPECT_EQ(run_read_patient_ids("../x"), json::array());
}

// With no user argument, run_delete works in the data root's runs folder. Refused names remove
// nothing, a missing run is no error, and a linked run loses only its link.
TEST(Storage, RunDelete) {
    Tree t;
    t.file("runs/r1/run.json", "{}");
    t.file("runs/r2/run.json", "{}");
    t.file("outside/keep.txt", "keep");
    fs::create_directory_symlink(t.root() / "outside", t.root() / "runs" / "linked");
    for (const std::string& bad : std::vector<std::string>{"a/b", "a..b", ".", "", std::string("r1\0x", 4)})
        EXPECT_EQ(run_delete(bad).error(), "Geçersiz run yolu") << bad;
    EXPECT_TRUE(fs::exists(t.root() / "runs/r1/run.json"));
    EXPECT_TRUE(run_delete("nope").has_value());
    EXPECT_TRUE(run_delete("r1").has_value());
    EXPECT_FALSE(fs::exists(t.root() / "runs/r1"));
    EXPECT_TRUE(fs::exists(t.root() / "runs/r2"));
    EXPECT_TRUE(run_delete("linked").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.root() / "runs/linked")));
    EXPECT_TRUE(fs::exists(t.root() / "outside/keep.txt"));
}

// Switching to u1 moves the data dir path to users/u1 and reads the index there; no userId clears
// it back to the root.
TEST(StorageCommands, UserScopedAnswers) {
    Tree t;
    t.file("users/u1/.index/patients.json", R"({"p9":{}})");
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
    EXPECT_TRUE(app.call(reg, "set_current_user", json::object()).ok);
    EXPECT_EQ(app.call(reg, "patient_list").value, json::array());
}

}  // namespace
}  // namespace nuvak::storage
