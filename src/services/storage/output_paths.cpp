/*
 * Picks where run outputs go and decides which folders count as output roots. The root is
 * NUVAK_OUTPUT_ROOT when it holds valid, non-blank UTF-8, else Nuvak/Çıktılar under the documents
 * folder; only when the variable is not usable is the older dev-outputs folder also accepted.
 * is_under_output_root compares fully resolved paths against each root that resolves.
 */
#include "services/storage/output_paths.hpp"

#include <cstdlib>

#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::outputs {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_output_root() {
    const char* env = std::getenv("NUVAK_OUTPUT_ROOT");
    if (!env) return std::nullopt;
    std::string_view value(env);
    // A usable value is taken verbatim, untrimmed.
    if (!util::is_valid_utf8(value) || util::trim(value).empty()) return std::nullopt;
    return fs::path(value);
}

}  // namespace

std::expected<fs::path, std::string> documents_dir() {
    auto home = platform::home_dir();
    if (!home) return std::unexpected(std::string(kNoHome));
    std::error_code ec;
    // A status error counts as not existing; Belgeler is preferred over Documents.
    for (const char* name : {"Belgeler", "Documents"}) {
        auto dir = *home / name;
        if (fs::exists(fs::status(dir, ec))) return dir;
    }
    return *home;
}

std::expected<fs::path, std::string> output_root() {
    if (auto env = env_output_root()) return *env;
    auto docs = documents_dir();
    if (!docs) return docs;
    return *docs / "Nuvak" / "Çıktılar";
}

std::vector<OutputRoot> allowed_output_roots() {
    std::vector<OutputRoot> roots;
    auto primary = output_root();
    if (!primary) return roots;
    roots.push_back({*primary, false});
    if (!env_output_root()) {
        if (auto docs = documents_dir()) {
            auto legacy = *docs / "Nuvak" / "dev-outputs";
            // The legacy root is added only when it differs from the primary one.
            if (legacy != *primary) roots.push_back({legacy, true});
        }
    }
    return roots;
}

bool is_under_output_root(const fs::path& path) {
    std::error_code ec;
    // A path that cannot be resolved, for example because it is missing, is never under a root. A
    // root that cannot be resolved is skipped.
    auto canonical = fs::canonical(path, ec);
    if (ec) return false;
    for (const auto& root : allowed_output_roots()) {
        auto base = fs::canonical(root.dir, ec);
        if (ec) continue;
        if (util::is_within(canonical, base)) return true;
    }
    return false;
}

}  // namespace nuvak::outputs
