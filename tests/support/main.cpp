// The test program's entry: the logger is installed as in the application, so records reach the
// log file and the standard-error echo that tests read. The log folder defaults to a private
// temporary one; a test that points XDG_STATE_HOME elsewhere before its first record gets its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "core/log.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // As in the application: a write to a child that has closed its input fails with EPIPE
    // instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    char state[] = "/tmp/nuvak-test-state-XXXXXX";
    const char* dir = ::mkdtemp(state);
    if (dir) ::setenv("XDG_STATE_HOME", dir, 1);
    nuvak::log::install_logger();
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    if (dir) std::filesystem::remove_all(dir, ec);
    return status;
}
