// A fixture for end-to-end tests of the headless runner: a private home and a private keyring per
// test, so tests running at the same time never share files or keychain entries.
//
//   TEST_F(InvokeHome, Something) {
//       auto app = start();                    // nuvak-invoke in this home, on this keyring
//       app.call("config_get", {{"key", "general"}});
//       EXPECT_EQ(start_and_stop(), 0);        // one more whole start and clean exit
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/invoke_process.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"

namespace nuvak::testing {

class InvokeHome : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!keyring_.skip_reason().empty()) GTEST_SKIP() << keyring_.skip_reason();
    }

    InvokeProcess start() { return InvokeProcess(home_.path(), keyring_.env()); }

    // A whole start with no request, then the end of input: the runner's exit status.
    int start_and_stop() {
        auto app = start();
        app.close_input();
        auto code = app.wait_exit();
        if (!code) throw std::runtime_error("nuvak-invoke did not end");
        return *code;
    }

    std::filesystem::path app_dir() const { return home_ / ".local/share/nuvak"; }
    std::filesystem::path creds() const { return app_dir() / "credentials"; }
    std::filesystem::path log_file() const { return home_ / ".local/state/nuvak/logs/nuvak.log"; }
    std::filesystem::path crash_marker() const {
        return home_ / ".local/state/nuvak/logs/.running";
    }
    std::string log_text() const { return ScratchDir::read(log_file()); }

    // How many log lines contain `text`.
    long log_count(std::string_view text) const {
        auto lines = ScratchDir::read_lines(log_file());
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }

    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    ScratchDir home_;
    PrivateKeyring keyring_;
};

}  // namespace nuvak::testing
