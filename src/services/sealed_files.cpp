/*
 * Looks up keys and opens or seals blobs of the per-user tree; open_for_current_user chains
 * current_user_key and open_blob into one call that folds every failure into none.
 * current_user_key is key_for applied to the current storage user.
 */
#include "services/sealed_files.hpp"

#include "services/storage_paths.hpp"

namespace nuvak::storage::sealed {

std::expected<Key, std::string> key_for(const std::optional<std::string>&) {
    return std::unexpected(std::string("anahtar servisi yok"));
}

std::expected<Key, std::string> current_user_key() { return key_for(current_user()); }

std::expected<std::string, std::string> open_blob(std::string_view, const Key&) {
    return std::unexpected(std::string("blob servisi yok"));
}

std::expected<std::string, std::string> seal_blob(std::string_view, const Key&) {
    return std::unexpected(std::string("blob servisi yok"));
}

std::optional<std::string> open_for_current_user(std::string_view bytes) {
    auto key = current_user_key();
    if (!key) return std::nullopt;
    auto opened = open_blob(bytes, *key);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

}  // namespace nuvak::storage::sealed
