// Start-up clean-up of the credentials folder: sealed files that earlier versions left there are
// removed; the key canaries stay.
#pragma once

#include <filesystem>

namespace nuvak {

// Deletes every entry directly in `dir` whose extension is exactly "enc" and whose name does not
// begin with ".canary-". Not recursive; a folder that cannot be listed and entries that cannot be
// deleted (folders among them) are passed over silently.
void remove_stale_sealed_files(const std::filesystem::path& dir);

}  // namespace nuvak
