#include "services/automation/run_outputs.hpp"

#include <cstdlib>

#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace nuvak::outputs {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> documents_dir() {
    auto home = platform::home_dir();
    if (!home) return std::unexpected(std::string(kNoHome));
    std::error_code ec;
    for (const char* name : {"Belgeler", "Documents"}) {
        auto dir = *home / name;
        if (fs::exists(fs::status(dir, ec))) return dir;
    }
    return *home;
}

std::expected<fs::path, std::string> output_root() {
    if (const char* env = std::getenv("NUVAK_OUTPUT_ROOT")) {
        std::string_view value(env);
        if (util::is_valid_utf8(value) && !util::trim(value).empty()) return fs::path(value);
    }
    auto docs = documents_dir();
    if (!docs) return docs;
    return *docs / "Nuvak" / "Çıktılar";
}

}  // namespace nuvak::outputs
