// The interrupted note saves in the doctors' trees are swept by the program itself after its start:
// the first answer does not wait for the sweep, and the temporary files of saves begun before the
// start go while the note beside them stays.
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/invoke_process.hpp"
#include "support/scratch_dir.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

using testing::eventually;

TEST(InvokeNoteSweep, EarlierSavesInEveryDoctorsTreeAreSweptAfterTheStart) {
    testing::ScratchDir home;
    const fs::path users = ".local/share/nuvak/data/users";
    const auto a = home.write(users / "hekim-a/patients/p1/notes.tmp.1", "yarım kayıt");
    const auto b = home.write(users / "hekim-b/patients/p9/notes.tmp.2", "yarım kayıt");
    const auto note = home.write(users / "hekim-b/patients/p9/notes.md", "not");
    testing::InvokeProcess app(home.path());
    EXPECT_EQ(app.call("file_exists", {{"filePath", home.path().string()}})["ok"], true);
    EXPECT_TRUE(eventually([&] { return !fs::exists(a) && !fs::exists(b); }));
    EXPECT_TRUE(fs::exists(note));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace nuvak
