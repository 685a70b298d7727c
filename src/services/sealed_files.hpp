// Opening files of the per-user tree that the engine sealed under the current user's key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvak::storage::sealed {

// The opened bytes of a sealed file (first byte 0x01), or none when there is no key for the
// current storage user or the blob does not open under it.
std::optional<std::string> open_for_current_user(std::string_view bytes);

}  // namespace nuvak::storage::sealed
