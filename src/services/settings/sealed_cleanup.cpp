#include "services/settings/sealed_cleanup.hpp"

#include <unistd.h>

#include <system_error>

#include "util/fs.hpp"

namespace nuvak {

namespace fs = std::filesystem;

void remove_stale_sealed_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::string name = it->path().filename().string();
        auto ext = util::file_extension(name);
        if (!ext || *ext != "enc" || name.starts_with(".canary-")) continue;
        // unlink, not remove: a folder that happens to carry the name is left alone.
        (void)::unlink(it->path().c_str());
    }
}

}  // namespace nuvak
