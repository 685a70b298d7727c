// The application in the real GTK window walked by a driver script (nuvak-window-driver with
// NUVAK_DRIVER_SCRIPT), read through the notes the script leaves in out/notes.jsonl:
//
//   testing::WindowWalk walk;
//   if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
//   walk.start(kDrivers / "page_order.js", {{"listens", 40}});
//   auto walked = walk.wait();                     // until the last note is {done}
//   ASSERT_EQ(walked.failure, "");
//   EXPECT_EQ(walked.notes.back(), json({{"done", true}}));
//   walk.end();                                    // SIGTERM, a clean exit, no sanitizer report
//
// The program gets a private keyring, its own home folder and the undefined-behaviour checker's
// settings for the window; its standard output is read while it is waited for, so that it never
// waits on a full pipe.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/invoke_process.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"
#include "support/window_sanitizers.hpp"
#include "util/json.hpp"

namespace nuvak::testing {

// The driver's notes so far, one JSON value each; a line that is not JSON (one still being
// written) is kept as its text.
inline std::vector<json> notes_of(const std::filesystem::path& file) {
    std::vector<json> notes;
    for (const auto& line : ScratchDir::read_lines(file)) {
        if (line.empty()) continue;
        auto parsed = util::parse_strict(line);
        notes.push_back(parsed ? (*parsed)["note"] : json(line));
    }
    return notes;
}

// Nothing from the checked build in a program's standard error.
inline void expect_no_sanitizer_report(const std::string& errors) {
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

class WindowWalk {
  public:
    using Notes = std::vector<json>;

    // How a wait ended: the notes so far, and what went wrong when the state waited for was not
    // reached (a {failed} note, the program's end, or the guard's time).
    struct Walked {
        Notes notes;
        std::string failure;
    };

    // The script's last note: it is done.
    static bool finished(const Notes& notes) {
        return !notes.empty() && notes.back().contains("done");
    }

    WindowWalk() {
        if (std::getenv("DISPLAY")) keyring_.emplace();
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(out());
    }

    // Why the real window cannot run here; empty when it can.
    std::string skip_reason() const {
        if (!keyring_) return "no DISPLAY: run through scripts/test.sh (Xvfb)";
        return keyring_->skip_reason();
    }

    const ScratchDir& dir() const { return dir_; }
    std::filesystem::path home() const { return dir_ / "home"; }
    // Where the script writes its notes and shots.
    std::filesystem::path out() const { return dir_ / "out"; }

    // Starts the program with `script` as every window's driver and `params` as the script's
    // NUVAK_DRIVER_PARAMS; `extra_env` adds to the driver's own settings.
    void start(const std::filesystem::path& script, const json& params,
               const ChildProcess::Env& extra_env = {}) {
        ChildProcess::Env env = keyring_->env();
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        const char* sandbox = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        env.insert(env.end(),
                   {{"NUVAK_DRIVER_SCRIPT", script.string()},
                    {"NUVAK_DRIVER_OUT", out().string()},
                    {"NUVAK_DRIVER_PARAMS", params.dump()},
                    {"NO_AT_BRIDGE", "1"},
                    window_ubsan_options(),
                    {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", sandbox ? sandbox : "1"}});
        app_.emplace(ChildProcess::Options{
            NUVAK_WINDOW_DRIVER_PATH, {}, home(), env, {}, dir_ / "app.stderr", true});
    }

    // Reads the notes until `reached` holds for them. A {failed} note, the program's end or the
    // guard's time ends the wait first, with the notes and the program's standard error in the
    // failure. Every guard lies inside ctest's limit, so a state never reached fails with what
    // was noted so far.
    Walked wait(const std::function<bool(const Notes&)>& reached = finished,
                std::chrono::minutes guard = std::chrono::minutes(5)) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        Walked walked;
        const auto failed = [&](const std::string& what) {
            walked.failure = what + ":\n" + json(walked.notes).dump(2) + "\n" + app_->stderr_text();
            return walked;
        };
        for (;;) {
            (void)app_->read_line(std::chrono::milliseconds(200));
            walked.notes = notes_of(out() / "notes.jsonl");
            for (const auto& n : walked.notes)
                if (n.contains("failed")) return failed("the script failed: " + n.dump());
            if (reached(walked.notes)) return walked;
            if (auto ended = app_->wait_exit(std::chrono::milliseconds(0)))
                return failed("the program ended during the walk with status " +
                              std::to_string(*ended));
            if (std::chrono::steady_clock::now() > deadline)
                return failed("the walk did not end within " + std::to_string(guard.count()) +
                              " minutes");
        }
    }

    // Keeps `file` of the script's (a picture of the window) as the test artifact `name`; a file
    // the script never wrote is passed over.
    void keep_artifact(const std::string& file, const std::string& name) const {
        const auto artifacts = std::filesystem::current_path() / "artifacts";
        std::filesystem::create_directories(artifacts);
        std::error_code ec;
        std::filesystem::copy_file(out() / file, artifacts / name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }

    // The program's end by itself: its status, or nothing while it still runs after `within`.
    std::optional<int> wait_exit(std::chrono::seconds within) { return app_->wait_exit(within); }

    // A polite end: SIGTERM, then the program's exit; what went wrong, or nothing.
    std::string stop(std::chrono::minutes within = std::chrono::minutes(2)) {
        app_->signal(SIGTERM);
        const auto status = app_->wait_exit(within);
        if (status == 0) return "";
        return "the program ended with status " + std::to_string(status.value_or(-1)) +
               " at SIGTERM";
    }

    // The polite end checked: a clean exit, and the checked build reported nothing on the way.
    void end() {
        EXPECT_EQ(stop(), "") << stderr_text();
        expect_no_sanitizer_report(stderr_text());
    }

    std::string stderr_text() const { return app_->stderr_text(); }

  private:
    std::optional<PrivateKeyring> keyring_;
    ScratchDir dir_;
    std::optional<ChildProcess> app_;
};

}  // namespace nuvak::testing
