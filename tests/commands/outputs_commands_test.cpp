// The run output commands through the dispatcher, for the doctor each call was made for.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "support/signed_in.hpp"
#include "support/stub_opener.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

// Doctor B's page knows A's run folder by its name (it is in the folder both share); neither the
// folder's files nor a file in it open for B, while B's own run does.
TEST(OutputCommands, ARunOpensOnlyForTheDoctorItRanFor) {
    testing::TempHome home;
    home.env().set("NUVAK_OUTPUT_ROOT", std::nullopt);
    const fs::path root = home.root() / "Documents/Nuvak/Çıktılar";
    const fs::path of_a = root / "vizit/2025-01-31T08-05-09-123Z__a1b2";
    const fs::path of_b = root / "vizit/2025-01-31T09-05-09-123Z__c3d4";
    testing::write_bytes(of_a / "_run.json", R"({"userId":"dr-a"})");
    testing::write_bytes(of_a / "hasta-listesi.txt", "A'nın hastaları");
    testing::write_bytes(of_b / "_run.json", R"({"userId":"dr-b"})");
    testing::write_bytes(of_b / "rapor.txt", "B'nin raporu");
    testing::ScratchDir bin;
    testing::OpenerOnPath opener(bin);
    testing::ScopedEnvList env(opener.env());
    testing::TestApp app;
    const testing::SignedIn doctor("dr-b");
    const auto& commands = command_registry();

    auto listed = app.call(commands, "artifact_run_list");
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value.size(), 1u) << listed.value;
    EXPECT_EQ(listed.value[0]["dir"], of_b.string());

    const json refused = "Geçersiz çıktı yolu";
    for (const fs::path& path : {of_a, of_a / "hasta-listesi.txt"}) {
        SCOPED_TRACE(path);
        auto files = app.call(commands, "artifact_run_files", {{"dir", path.string()}});
        EXPECT_FALSE(files.ok);
        EXPECT_EQ(files.value, refused);
        auto open = app.call(commands, "artifact_open_path", {{"path", path.string()}});
        EXPECT_FALSE(open.ok);
        EXPECT_EQ(open.value, refused);
    }
    EXPECT_EQ(opener.runs(), std::vector<std::string>{});

    auto files = app.call(commands, "artifact_run_files", {{"dir", of_b.string()}});
    ASSERT_TRUE(files.ok) << files.value;
    ASSERT_EQ(files.value.size(), 1u) << files.value;
    EXPECT_EQ(files.value[0]["name"], "rapor.txt");
    auto open = app.call(commands, "artifact_open_path", {{"path", (of_b / "rapor.txt").string()}});
    EXPECT_TRUE(open.ok) << open.value;
    EXPECT_EQ(opener.runs(), std::vector<std::string>{"1\t" + (of_b / "rapor.txt").string()});
}

}  // namespace
}  // namespace nuvak
