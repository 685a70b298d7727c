// Stand-ins for the desktop's default applications, so opening a file in a test records what was
// opened instead of starting a program.
//
//  - DesktopHandler: a real xdg-open run in its generic mode, with a mimeapps.list that maps
//    text/plain and inode/directory to a stub .desktop entry whose Exec records its argument.
//  - OpenerOnPath: a stub "xdg-open" first on PATH that records how many arguments it got and
//    the first one, and fails with status 2 when that path does not exist.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.hpp"

namespace nuvak::testing {

using EnvList = std::vector<std::pair<std::string, std::string>>;

class DesktopHandler {
  public:
    explicit DesktopHandler(const ScratchDir& dir) : log_(dir / "handler.log") {
        auto handler = dir.write(
            "handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n", 0755);
        dir.write("share/applications/nuvak-stub.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + handler.string() +
                      " %f\nMimeType=text/plain;inode/directory;\n");
        dir.write("config/mimeapps.list",
                  "[Default Applications]\ntext/plain=nuvak-stub.desktop\n"
                  "inode/directory=nuvak-stub.desktop\n");
        env_ = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "share").string()},
                {"XDG_CURRENT_DESKTOP", "X-Generic"},
                // xdg-open consults desktop entries only when it believes a display exists.
                {"DISPLAY", ":nuvak-test"},
                {"BROWSER", "false"}};
    }
    const EnvList& env() const { return env_; }
    std::vector<std::string> opened() const { return ScratchDir::read_lines(log_); }

  private:
    std::filesystem::path log_;
    EnvList env_;
};

class OpenerOnPath {
  public:
    explicit OpenerOnPath(const ScratchDir& dir, const std::string& extra = "")
        : log_(dir / "opener.log") {
        dir.write("bin/xdg-open",
                  "#!/bin/sh\nprintf '%s\\t%s\\n' \"$#\" \"$1\" >> '" + log_.string() + "'\n" +
                      extra + "[ -e \"$1\" ] || exit 2\nexit 0\n",
                  0755);
        const char* path = std::getenv("PATH");
        env_ = {{"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
    }
    const EnvList& env() const { return env_; }
    // One entry per run: "<argument count>\t<first argument>".
    std::vector<std::string> runs() const { return ScratchDir::read_lines(log_); }

  private:
    std::filesystem::path log_;
    EnvList env_;
};

// Applies an EnvList to this process for the life of the object.
class ScopedEnvList {
  public:
    explicit ScopedEnvList(const EnvList& env) {
        for (const auto& [k, v] : env) env_.set(k, v);
    }

  private:
    ScopedEnv env_;
};

}  // namespace nuvak::testing
