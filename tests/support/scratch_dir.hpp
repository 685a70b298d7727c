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

#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace nuvak::testing {

// TempDir with file helpers.
class ScratchDir : public TempDir {
  public:
    // Writes a file below the folder (parents created); mode applied when given.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& content,
                                std::optional<mode_t> mode = std::nullopt) const {
        auto p = path() / rel;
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
};

}  // namespace nuvak::testing
