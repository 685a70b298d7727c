// The built program (the headless runner) checks for an update, installs a package signed with
// the real minisign tool into an install tree and asks for its restart, against an update server
// on 127.0.0.1. The test build's variables point it at that server, key and tree.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/invoke_process.hpp"
#include "support/local_server.hpp"
#include "support/update_package.hpp"

namespace nuvak {
namespace {

using testing::InvokeProcess;
using testing::ScratchDir;

std::string run_program(const std::filesystem::path& program) {
    std::string out;
    if (FILE* p = ::popen(("'" + program.string() + "'").c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(UpdateInvoke, ChecksInstallsAndRestartsIntoTheNewProgram) {
    ScratchDir home;
    ScratchDir work;
    testing::MinisignKey key(work / "keys");
    for (const auto& m : testing::program_tree("app", "0.8.3"))
        if (m.type == testing::PackageMember::Type::File) work.write(m.name, m.content, m.mode);

    auto package = testing::tar_gz(testing::program_tree("nuvak-0.8.4", "0.8.4"));
    auto signature = key.sign_release(work.write("pkg.tar.gz", package), "0.8.4");
    testing::RequestLog seen;
    json offer;
    testing::LocalServer server([&](httplib::Server& s) {
        s.Get("/releases/latest", [&](const httplib::Request& req, httplib::Response& res) {
            seen.add(req);
            res.set_content(offer.dump(), "application/json");
        });
        s.Get("/files/pkg.tar.gz", [&](const httplib::Request& req, httplib::Response& res) {
            seen.add(req);
            res.set_content(package, "application/octet-stream");
        });
    });
    offer = {{"version", "0.8.4"},
             {"notes", nullptr},
             {"url", server.url() + "/files/pkg.tar.gz"},
             {"signature", testing::base64_of(signature)}};

    InvokeProcess app(
        home.path(),
        {{"NUVAK_TEST_UPDATER_ENDPOINT",
          server.url() + "/releases/latest?target={{target}}-{{arch}}&current={{current_version}}"},
         {"NUVAK_TEST_UPDATER_PUBKEY", key.public_key_base64()},
         {"NUVAK_TEST_INSTALL_ROOT", (work / "app").string()}});
    auto checked = app.call("check_for_update");
    ASSERT_EQ(checked["ok"], true) << checked << app.stderr_text();
    EXPECT_EQ(checked["value"], json({{"version", "0.8.4"}, {"body", nullptr}}));

    app.send({{"id", "install"}, {"cmd", "install_update"}});
    auto restart = app.answer(json(nullptr), std::chrono::milliseconds(60000));
    EXPECT_EQ(restart["restart"], (work / "app/bin/nuvak").string()) << restart;
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(app.crash_marker()));
    EXPECT_EQ(run_program(work / "app/bin/nuvak"), "0.8.4\n");
    int progress = 0;
    for (const auto& e : app.events()) {
        if (e["event"] != "updater://progress") continue;
        ++progress;
        EXPECT_EQ(e["payload"]["total"], package.size());
    }
    EXPECT_GT(progress, 0);

    auto requests = seen.all();
    ASSERT_EQ(requests.size(), 3u);  // check, the install's own check, download
    EXPECT_EQ(requests[0].path, "/releases/latest");
    EXPECT_EQ(requests[2].path, "/files/pkg.tar.gz");
    auto id = requests[0].headers.find("X-Nuvak-Install-Id");
    ASSERT_NE(id, requests[0].headers.end());
    EXPECT_EQ(id->second.size(), 36u);
    for (const auto& r : requests)
        EXPECT_EQ(r.headers.find("X-Nuvak-Install-Id")->second, id->second);
    // A fresh install: the first check says so, later ones do not.
    EXPECT_EQ(requests[0].headers.count("X-Nuvak-First-Check"), 1u);
    EXPECT_EQ(requests[1].headers.count("X-Nuvak-First-Check"), 0u);
    EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "updater-first-check"));
}

// A start after an update that a crash or a kill interrupted: its staging folders beside the
// installed tree (one holding the old tree after a crash right after the swap) are gone.
TEST(UpdateInvoke, AStartSweepsTheStagingFoldersOfAnInterruptedUpdate) {
    ScratchDir home;
    ScratchDir work;
    work.write("app/bin/nuvak", "#!/bin/sh\necho 0.8.4\n", 0755);
    work.write(".app.update-Ab12Cd/bin/nuvak", "#!/bin/sh\necho 0.8.3\n", 0755);
    work.write(".app.update-Xy34Zw/package.tar.gz", "partial");
    work.write("other/keep", "keep");

    InvokeProcess app(home.path(), {{"NUVAK_TEST_INSTALL_ROOT", (work / "app").string()}});
    auto answered = app.call("check_app_translocation");  // answered once the start is over
    ASSERT_EQ(answered["ok"], true) << answered << app.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(work / ".app.update-Ab12Cd"));
    EXPECT_FALSE(std::filesystem::exists(work / ".app.update-Xy34Zw"));
    EXPECT_EQ(run_program(work / "app/bin/nuvak"), "0.8.4\n");
    EXPECT_EQ(ScratchDir::read(work / "other/keep"), "keep");
}

}  // namespace
}  // namespace nuvak
