// A private home for one test: a fresh folder that HOME and the XDG folders point into, restored
// and removed again when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nuvak::testing {

// Remembers each variable's value from before the first change made through it, and puts every one
// back when it ends.
class ScopedEnv {
  public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first set of a name saves it, so after several sets the end still restores the
        // value from before any of them; an unset variable is saved as nullopt and is unset again.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome {
  public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nuvak-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // HOME points at the fresh folder, and the XDG and NUVAK data variables are unset, so the
        // application falls back to its default folder under this home, which is app_dir().
        env_.set("HOME", root_.string());
        env_.set("XDG_DATA_HOME", std::nullopt);
        env_.set("XDG_STATE_HOME", std::nullopt);
        env_.set("NUVAK_DATA_DIR", std::nullopt);
    }
    // Errors are kept in `ec` so a failed removal never throws from the destructor; the
    // environment is restored afterwards, when env_ ends.
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The application folder under this home (XDG default).
    std::filesystem::path app_dir() const { return root_ / ".local/share/nuvak"; }
    ScopedEnv& env() { return env_; }

  private:
    std::filesystem::path root_;
    ScopedEnv env_;
};

// A file that cannot be opened gives an empty string.
inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders first and replaces any earlier content.
inline void write_bytes(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Permission bits plus setuid, setgid and sticky, following links; 0 when stat fails, e.g. for a
// missing path.
inline unsigned file_mode(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Names of the entries in a folder, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    // Throws when `dir` does not exist.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace nuvak::testing
