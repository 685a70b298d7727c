/*
 * Checks how storage paths are derived. data_root comes from NUVAK_DATA_DIR, trimmed of Unicode
 * White_Space, and falls back under HOME when that variable is unset, blank or not UTF-8. The
 * per-user path builders are also covered, along with the patient id rule. EnvGuard gives each
 * case its own environment and puts back the previous one on scope exit, so cases and tests do not
 * leak variables into one another.
 */
#include "services/storage/storage_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nuvak::storage {
namespace {

// Remembers whether the variable was set, and to what, before setting it or, for a null value,
// unsetting it. Guards are destroyed in reverse order, so nested guards on one name unwind
// correctly.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(std::string n, const char* value) : name(std::move(n)) {
        if (const char* o = std::getenv(name.c_str())) old = o;
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(StoragePaths, DataRootFromEnvironment) {
    EnvGuard home("HOME", "/home/doc");
    // XDG_DATA_HOME is unset so that the fallback is built from HOME, giving the
    // /home/doc/.local/share/nuvak/data case.
    EnvGuard xdg("XDG_DATA_HOME", nullptr);
    struct Case {
        const char* env;
        std::string expected;
    };
    // A value that is unset, blank after trimming, or not valid UTF-8 falls back. A relative value
    // stays relative once trimmed.
    for (const auto& c : std::vector<Case>{
             {nullptr, "/home/doc/.local/share/nuvak/data"},
             {"   ", "/home/doc/.local/share/nuvak/data"},
             {"  /x/y \u00a0", "/x/y"},
             {"\u3000rel/d\t", "rel/d"},
             {"\xff/bad", "/home/doc/.local/share/nuvak/data"},
         }) {
        EnvGuard d("NUVAK_DATA_DIR", c.env);
        EXPECT_EQ(data_root(), fs::path(c.expected)) << (c.env ? c.env : "(unset)");
    }
}

// The data root is trimmed of exactly the characters with the Unicode White_Space property.
TEST(StoragePaths, DataRootTrimsExactlyUnicodeWhiteSpace) {
    EnvGuard home("HOME", "/home/doc");
    // Encodes code points below 0x10000, which covers every code point tested here. For example,
    // 0x3000 gives 0xE3, then 0x80 | ((0x3000 >> 6) & 0x3F) = 0x80, then 0x80.
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    // There are 14 code points listed here, and the range 0x2000 to 0x200A adds 11 more, making
    // the 25 that the assertion checks.
    std::vector<char32_t> white = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                   0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c = 0x2000; c <= 0x200A; ++c) white.push_back(c);
    ASSERT_EQ(white.size(), 25u);
    for (char32_t c : white) {
        // The same character is placed before and after "/x", so trimming must happen at both
        // ends.
        EnvGuard d("NUVAK_DATA_DIR", (utf8(c) + "/x" + utf8(c)).c_str());
        EXPECT_EQ(data_root(), fs::path("/x")) << std::hex << static_cast<unsigned>(c);
    }
    // These four code points lack the White_Space property, so they must be kept and the value
    // used unchanged.
    for (char32_t c : {char32_t{0x180E}, char32_t{0x200B}, char32_t{0x2060}, char32_t{0xFEFF}}) {
        std::string kept = utf8(c) + "/x" + utf8(c);
        EnvGuard d("NUVAK_DATA_DIR", kept.c_str());
        EXPECT_EQ(data_root(), fs::path(kept)) << std::hex << static_cast<unsigned>(c);
    }
}

// The paths name the tree of the user they are given, whoever is signed in.
TEST(StoragePaths, PathsNameTheGivenUsersTree) {
    EnvGuard d("NUVAK_DATA_DIR", "/d");
    // u2 is signed in, yet every path given u1 must still name u1's tree.
    set_current_user_id("u2");
    // With no user, the paths sit directly under the data root instead of under users/.
    EXPECT_EQ(patient_index_path(std::nullopt), fs::path("/d/.index/patients.json"));
    EXPECT_EQ(run_dir(std::nullopt, "r1"), fs::path("/d/runs/r1"));
    EXPECT_EQ(run_json_path(std::nullopt, "r1"), fs::path("/d/runs/r1/run.json"));
    const UserId u1 = "u1";
    EXPECT_EQ(tree_dir(u1), fs::path("/d/users/u1"));
    EXPECT_EQ(run_dir(u1, "r1"), fs::path("/d/users/u1/runs/r1"));
    EXPECT_EQ(note_path(u1, "p1"), fs::path("/d/users/u1/patients/p1/notes.md"));
    EXPECT_EQ(visits_dir(u1, "p1"), fs::path("/d/users/u1/patients/p1/visits"));
    EXPECT_EQ(legacy_marker_path("u2"), fs::path("/d/users/u2/.migrated-from-legacy"));
    set_current_user_id(std::nullopt);
    EXPECT_EQ(patient_index_path(u1), fs::path("/d/users/u1/.index/patients.json"));
}

// The 33 letters are two bytes each in UTF-8, 66 bytes in all, and must get the "Geçersiz hasta
// ID" message. Sixty-four "a" letters followed by "/" also get that message, not the security one.
// The embedded NUL is part of the 4-byte id.
TEST(StoragePaths, PatientIdRule) {
    std::string ggg;
    for (int i = 0; i < 33; ++i) ggg += "ğ";
    struct Case {
        std::string id;
        std::string error;  // empty: accepted
    };
    for (const auto& c : std::vector<Case>{
             {std::string(64, 'a'), ""},
             {"p-1_x.y", ""},
             {std::string(65, 'a'), "Geçersiz hasta ID"},
             {std::string(64, 'a') + "/", "Geçersiz hasta ID"},
             {"", "Geçersiz hasta ID"},
             {ggg, "Geçersiz hasta ID"},
             {"a/b", "Hasta ID güvenlik ihlali"},
             {"a\\b", "Hasta ID güvenlik ihlali"},
             {"a..b", "Hasta ID güvenlik ihlali"},
             {".", "Hasta ID güvenlik ihlali"},
             {std::string("r1\0x", 4), "Hasta ID güvenlik ihlali"},
         }) {
        auto r = validate_patient_id(c.id);
        if (c.error.empty())
            EXPECT_TRUE(r.has_value()) << c.id;
        else
            EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.id;
    }
}

}  // namespace
}  // namespace nuvak::storage
