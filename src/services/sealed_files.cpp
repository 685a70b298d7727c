#include "services/sealed_files.hpp"

namespace nuvak::storage::sealed {

std::optional<std::string> open_for_current_user(std::string_view) { return std::nullopt; }

}  // namespace nuvak::storage::sealed
