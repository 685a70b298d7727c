// The compiled application configuration: identity, the main window, the content security
// policies, the shell's facility settings, the icons, the permission table of the shell's own
// commands and the embedded web assets. Built once at start and read-only afterwards.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.hpp"
#include "util/json.hpp"

namespace nuvak {

struct Identity {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string description;
};

struct WindowConfig {
    std::string label;
    std::string page;  // key of the asset table, without the leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool center = false;
    bool maximized = false;
    bool always_on_top = false;
    bool private_browsing = false;  // off: web storage survives restarts
    bool devtools = false;          // debug builds only
};

// The shell's own built-in commands ("facility.op") and which windows may call them.
class PermissionTable {
  public:
    PermissionTable(std::vector<std::string> commands, std::vector<std::string> window_patterns,
                    std::vector<std::string> own_origins);

    // A built-in is allowed when the table lists it, the caller's label is "main" or matches a
    // pattern, and the calling page belongs to one of the program's own origins.
    bool allows(std::string_view command, std::string_view label, std::string_view origin) const;

    const std::vector<std::string>& commands() const { return commands_; }
    const std::vector<std::string>& window_patterns() const { return patterns_; }
    const std::vector<std::string>& own_origins() const { return origins_; }

  private:
    std::vector<std::string> commands_;
    std::vector<std::string> patterns_;
    std::vector<std::string> origins_;
};

// The answer to one request under the application's own scheme.
struct ServedAsset {
    std::string key;
    std::string body;
    std::string content_type;
    std::optional<std::string> csp;  // set for pages
};

struct AppContext {
    Identity identity;
    WindowConfig main_window;
    std::string csp_production;   // as compiled; pages get the script hashes appended
    std::string csp_development;  // development builds only
    std::string dev_url;
    json facilities;  // {"open": regex, "updater": {"endpoints": [...], "pubkey": base64}}
    std::vector<std::string> icons;
    std::string app_origin;  // the origin the shell serves the assets under
    PermissionTable permissions;
    assets::AssetTable assets;

    // The policy header of a page: the production policy with its script hashes in script-src.
    std::string page_csp(std::string_view page) const;

    // Resolves a request path (query allowed) with the page fallbacks; none only when not even
    // the main page exists.
    std::optional<ServedAsset> serve(std::string_view request_path) const;
};

// The update endpoint (with {{target}}, {{arch}} and {{current_version}} to fill in) and the
// base64 of the minisign public-key file that verifies updates: build settings.
std::string updater_endpoint_template();
std::string_view updater_public_key();

// The cloud origins and the updater key are build settings.
AppContext build_app_context(const assets::Embedded& embedded = assets::embedded());

struct ConfigThreadError {
    std::string text;     // for standard error
    int exit_status = 1;  // 101 when the builder itself failed
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; the caller ends
// the start on an error.
std::expected<std::shared_ptr<const AppContext>, ConfigThreadError> app_context_on_config_thread(
    const assets::Embedded& embedded = assets::embedded());

// Joins CSP directives "name sources" with "; ".
std::string csp_text(const std::vector<std::pair<std::string, std::string>>& directives);

}  // namespace nuvak
