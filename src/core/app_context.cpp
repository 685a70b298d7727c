/*
 * Builds the application's compiled configuration and serves its embedded pages. build_app_context
 * assembles the identity, the main window, the production and development policies, the permission
 * table and the facility settings into one AppContext. app_context_on_config_thread runs that
 * builder on a thread with an 8 MiB stack and joins it before returning the context as a shared,
 * const object. serve maps a request path to an asset through page fallbacks and attaches page_csp
 * to every page, which inserts the shell script's hash into the compiled production policy.
 */
#include "core/app_context.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <exception>

#include "core/dispatcher.hpp"
#include "core/version.hpp"

#if !defined(NUVAK_CLOUD_ORIGIN) || !defined(NUVAK_CLOUD_ORIGIN_2) || !defined(NUVAK_UPDATER_PUBKEY)
#error "the cloud origins and the updater key are build settings (see CMakeLists.txt)"
#endif

namespace nuvak {

namespace {

constexpr std::string_view kAppOrigin = "nuvak://localhost";
constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kDevOrigin = "http://localhost:1420";

// A version of three dot-separated decimal numbers without leading zeros.
constexpr bool is_semver(std::string_view v) {
    // Scans one run of digits per part; the empty string and empty parts like "1..2" fail because
    // the run is empty.
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        // A part may be a lone "0" but never start with "0" when longer, so "01.2.3" fails here.
        if (i == start || (i - start > 1 && v[start] == '0')) return false;
        ++parts;
        // Reaching the end is success only after exactly three parts, so "0.8" fails with two.
        if (i == v.size()) return parts == 3;
        // Anything but a dot after a part, or a fourth separator, fails: "1.2.3-rc" stops at "-",
        // "1.2.3." at its last dot.
        if (v[i] != '.' || parts == 3) return false;
        ++i;
    }
}
// The build stops here when NUVAK_VERSION is not three plain numbers.
static_assert(is_semver(NUVAK_VERSION), "the application version must be a semantic version");
static_assert(is_semver("0.8.3") && !is_semver("0.8") && !is_semver("01.2.3") &&
              !is_semver("1.2.3."));

constexpr std::size_t kConfigThreadStack = 8u * 1024u * 1024u;

}  // namespace

PermissionTable::PermissionTable(std::vector<std::string> commands,
                                 std::vector<std::string> window_patterns,
                                 std::vector<std::string> own_origins)
    : commands_(std::move(commands)),
      patterns_(std::move(window_patterns)),
      origins_(std::move(own_origins)) {}

bool PermissionTable::allows(std::string_view command, std::string_view label,
                             std::string_view origin) const {
    // All three lists must match, so an empty list in any of them allows nothing.
    bool listed = false;
    for (const auto& c : commands_) listed = listed || c == command;
    bool window = false;
    for (const auto& p : patterns_) window = window || label_matches(p, label);
    bool own = false;
    for (const auto& o : origins_) own = own || o == origin;
    return listed && window && own;
}

std::string csp_text(const std::vector<std::pair<std::string, std::string>>& directives) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        // The separator goes only between directives, and a directive with no sources is written
        // as its name alone: {"a","x"},{"b",""} gives "a x; b".
        if (!out.empty()) out += "; ";
        out += name;
        if (!sources.empty()) out += " " + sources;
    }
    return out;
}

std::string AppContext::page_csp(std::string_view page) const {
    // Each hash is prefixed with a space, so "script-src 'self'" becomes "script-src 'self'
    // 'sha256-…'".
    std::string hashes;
    for (auto h : assets.script_hashes(page)) {
        hashes += ' ';
        hashes += h;
    }
    // Insert after "script-src 'self'"; every other directive stays as compiled.
    static constexpr std::string_view kScript = "script-src 'self'";
    std::string out = csp_production;
    auto at = out.find(kScript);
    // Only the first "script-src 'self'" is extended; if it is not found, the policy is returned
    // without the hashes.
    if (at != std::string::npos) out.insert(at + kScript.size(), hashes);
    return out;
}

std::optional<ServedAsset> AppContext::serve(std::string_view request_path) const {
    // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    // One trailing slash is dropped: "/settings/?tab=2" becomes "/settings", and "/" becomes
    // empty.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string key;
    if (auto decoded = assets::percent_decode(path))
        key = std::move(*decoded);
    else
        key = "/index.html";  // a malformed or NUL escape names nothing
    // The empty path, from "" or "/", names the main page.
    if (key.empty()) key = "index.html";
    if (!key.starts_with('/')) key.insert(0, "/");

    // For "/settings" the lookups are "/settings", "/settings.html", "/settings/index.html" and
    // last "/index.html", so unknown paths fall back to the main page.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto body = assets.get(candidate);
        if (!body) continue;
        ServedAsset out;
        out.key = candidate;
        out.body = std::move(*body);
        out.content_type = std::string(assets::mime_type(candidate));
        // Only pages get a policy; scripts, styles and images go out with none.
        if (candidate.ends_with(".html")) out.csp = page_csp(candidate);
        return out;
    }
    return std::nullopt;
}

AppContext build_app_context(const assets::Embedded& embedded) {
    const std::string cloud1 = NUVAK_CLOUD_ORIGIN;
    const std::string cloud2 = NUVAK_CLOUD_ORIGIN_2;

    // Our bridge carries commands through the webview's message handler, not over the network,
    // so connect-src names no IPC origin.
    std::vector<std::pair<std::string, std::string>> production = {
        {"default-src", "'self'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data:"},
        {"font-src", "'self' data:"},
        {"connect-src", fmt::format("'self' {} {}", cloud1, cloud2)},
        {"object-src", "'none'"},
        {"base-uri", "'self'"},
        {"form-action", "'self'"},
        {"frame-src", "'none'"},
    };
    // The development policy patches production by position: index 1 is script-src and index 5 is
    // connect-src, so reordering the production list changes which directives these edits touch.
    auto development = production;
    development[1].second += " 'unsafe-inline'";
    development[5].second +=
        " http://localhost:8787 http://127.0.0.1:8787 ws://127.0.0.1:8788 ws://localhost:1420 "
        "ws://127.0.0.1:1420";

    // Development-server builds also accept calls from the dev server's origin.
    std::vector<std::string> origins{std::string(kAppOrigin)};
#ifdef NUVAK_DEV_SERVER
    origins.emplace_back(kDevOrigin);
#endif

    // Designated initializers must follow AppContext's member order, or the build fails.
    AppContext ctx{
        .identity = {"com.nuvak.platform", "Nuvak", std::string(kAppVersion),
                     "İş Akışı Otomasyon Platformu"},
        .main_window = {},
        .csp_production = csp_text(production),
        .csp_development = csp_text(development),
        .dev_url = std::string(kDevUrl),
        .facilities = json::object(),
        .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"},
        .app_origin = std::string(kAppOrigin),
        .permissions = PermissionTable(
            {
                "app.name",          "app.version",         "app.identifier", "app.shell_version",
                "event.listen",      "event.unlisten",      "event.emit",     "event.emit_to",
                "window.create",     "window.get_by_label", "window.list",    "window.focus",
                "window.close",      "dialog.save",         "dialog.open",    "dialog.message",
                "path.download_dir", "path.join",           "path.basename",  "path.dirname",
                "path.extname",      "path.normalize",      "path.resolve",   "path.is_absolute",
            },
            {"main", "auth-panel-*", "capture-preview-*", "report-*"}, std::move(origins)),
        .assets = assets::AssetTable(embedded),
    };
    auto& w = ctx.main_window;
    w.label = "main";
    w.page = "index.html";
    w.title = "Nuvak";
    w.width = 1200;
    w.height = 800;
    w.min_width = 900;
    w.min_height = 600;
#ifndef NDEBUG
    w.devtools = true;
#endif
    // Built-in opening of external links is limited to http and https URLs.
    ctx.facilities["open"] = "^https?://.+";
    ctx.facilities["updater"] = {
        {"endpoints", {updater_endpoint_template()}},
        {"pubkey", std::string(updater_public_key())},
    };
    return ctx;
}

// The placeholders stay unfilled in this template.
std::string updater_endpoint_template() {
    return std::string(NUVAK_CLOUD_ORIGIN) +
           "/releases/latest?target={{target}}-{{arch}}&current={{current_version}}";
}

std::string_view updater_public_key() {
    return NUVAK_UPDATER_PUBKEY;
}

std::expected<std::shared_ptr<const AppContext>, ConfigThreadError> app_context_on_config_thread(
    const assets::Embedded& embedded) {
    // The thread writes into this stack-held job, which outlives the thread because the function
    // joins before reading it.
    struct Job {
        const assets::Embedded* embedded;
        std::shared_ptr<const AppContext> result;
        std::string error;
    } job{&embedded, nullptr, {}};

    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // No exception may leave the thread's start routine, so every failure becomes text in
        // job.error.
        try {
            j->result = std::make_shared<const AppContext>(build_app_context(*j->embedded));
        } catch (const std::exception& e) {
            j->error = e.what();
        } catch (...) {
            j->error = "unknown exception";
        }
        return nullptr;
    };

    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return std::unexpected(ConfigThreadError{
            fmt::format("the configuration thread cannot be prepared: {}", std::strerror(rc)), 1});
    // The configuration is built on a thread with an 8 MiB stack.
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, body, &job);
    // The attributes are needed only by pthread_create, so they are released whether or not it
    // succeeded.
    pthread_attr_destroy(&attr);
    // Failing to prepare or start the thread exits with status 1; a failing builder exits with
    // 101.
    if (rc != 0)
        return std::unexpected(ConfigThreadError{
            fmt::format("cannot create the configuration thread with an 8 MiB stack: {}",
                        std::strerror(rc)),
            1});
    // After the join, the thread's writes to job are visible here.
    pthread_join(thread, nullptr);
    // A missing result is the only sign of failure; job.error then holds the builder's text.
    if (!job.result)
        return std::unexpected(ConfigThreadError{
            fmt::format("the application configuration failed during its creation: {}", job.error),
            101});
    return job.result;
}

}  // namespace nuvak
