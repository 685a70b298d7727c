/*
 * Adapts the crypto service to string-based results: fetching a user's key, opening a blob and
 * sealing one, with each crypto error turned into its text. bytes_of views a string's bytes in
 * place, and text_of copies the sealed bytes into a string.
 */
#include "services/storage/sealed_files.hpp"

#include "services/keys/master_key.hpp"

namespace nuvak::storage::sealed {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const crypto::Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace

std::expected<Key, std::string> key_for(const std::optional<std::string>& user) {
    auto key = crypto::master_key_for_storage(user);
    if (!key) return std::unexpected(crypto::fmt_crypto_error(key.error()));
    return std::move(*key);
}

std::expected<std::string, std::string> open_blob(std::string_view bytes, const Key& key) {
    auto opened = crypto::decrypt_engine_blob(key.span(), bytes_of(bytes));
    if (!opened) return std::unexpected(crypto::fmt_crypto_error(opened.error()));
    return std::move(*opened);
}

std::expected<std::string, std::string> seal_blob(std::string_view plain, const Key& key) {
    auto sealed = crypto::encrypt_engine_blob(key.span(), bytes_of(plain));
    if (!sealed) return std::unexpected(crypto::fmt_crypto_error(sealed.error()));
    return text_of(*sealed);
}

}  // namespace nuvak::storage::sealed
