// A private temporary folder per test, removed afterwards. Unlike TempHome it leaves this
// process's environment alone (for tests that hand a home to a child process).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace nuvak::testing {

class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nuvak-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

    // Writes a file below the folder (parents created); mode applied when given.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& content,
                                std::optional<mode_t> mode = std::nullopt) const {
        auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        if (mode) ::chmod(p.c_str(), *mode);
        return p;
    }

    static std::string read(const std::filesystem::path& p) { return read_bytes(p); }

    static std::vector<std::string> read_lines(const std::filesystem::path& p) {
        std::vector<std::string> lines;
        std::ifstream in(p);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace nuvak::testing
