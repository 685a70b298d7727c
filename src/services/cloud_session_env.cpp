// Connects the cloud session store to the rest of the program: folders, the device key, the
// keychain, the settings and the install secret.
#include <cstdlib>

#include "platform/paths.hpp"
#include "services/cloud_session.hpp"

namespace nuvak::cloud_session {

namespace {

constexpr std::string_view kNotConnected = "bu derlemede bağlı değil";

// The data root: NUVAK_DATA_DIR when set and not blank, else `data` in the application folder.
fs::path data_root() {
    if (const char* v = std::getenv("NUVAK_DATA_DIR")) {
        std::string_view s(v);
        const auto first = s.find_first_not_of(" \t\r\n\v\f");
        if (first != std::string_view::npos) {
            const auto last = s.find_last_not_of(" \t\r\n\v\f");
            return fs::path(std::string(s.substr(first, last - first + 1)));
        }
    }
    return platform::app_data_dir() / "data";
}

}  // namespace

Env default_env() {
    Env env;
    env.credentials_dir = [] { return platform::app_data_dir() / "credentials"; };
    env.user_dir = [](std::string_view id) { return data_root() / "users" / std::string(id); };
    env.seal_with_device_key = [](std::string_view) -> std::expected<std::string, SealError> {
        return std::unexpected(SealError{SealError::Kind::KeychainUnavailable, std::string(kNotConnected)});
    };
    env.open_with_known_keys = [](std::string_view, const std::vector<std::string>&)
        -> std::expected<Opened, SealError> {
        return std::unexpected(SealError{SealError::Kind::KeychainUnavailable, std::string(kNotConnected)});
    };
    env.keychain_get = [](std::string_view, std::string_view)
        -> std::expected<std::optional<std::string>, std::string> {
        return std::unexpected(std::string(kNotConnected));
    };
    env.keychain_delete = [](std::string_view, std::string_view) {};
    env.cloud_settings = [] { return json::object(); };
    env.update_cloud_settings = [](const json&) -> std::optional<std::string> {
        return std::string(kNotConnected);
    };
    env.install_secret = [] { return install_id::install_secret(); };
    return env;
}

}  // namespace nuvak::cloud_session
