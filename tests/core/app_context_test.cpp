/*
 * Checks the app context built from the probe page's embedded assets: the app identity and
 * main-window settings, the production and development content policies, the page policy that
 * carries the bridge script's hash, facilities and icons, the permission table's label, origin and
 * command rules, the asset table's entries against the probe page on disk, and how requests are
 * served, typed and cached. probe_context builds the context once and every test shares it, and
 * read_file with kProbePage supplies the bytes on disk to compare against.
 */
#include "core/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/dispatcher.hpp"

namespace nuvak::assets {
// Gives the embedded assets of the probe page; the asset table test below checks that they match
// tools/shell-probe/page file for file.
const Embedded& probe_embedded();
}

namespace nuvak {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asset keys are the paths below this directory with a leading slash, so a key maps back to its
// file by dropping its first character.
const std::filesystem::path kProbePage =
    std::filesystem::path(NUVAK_SOURCE_DIR) / "tools/shell-probe/page";

// A function-local static is built once on first use, and C++ makes that first use safe across
// threads; every test reads the same context.
const AppContext& probe_context() {
    static const AppContext ctx = build_app_context(assets::probe_embedded());
    return ctx;
}

TEST(AppContext, IdentityAndMainWindow) {
    const auto& ctx = probe_context();
    EXPECT_EQ(ctx.identity.identifier, "com.nuvak.platform");
    EXPECT_EQ(ctx.identity.product_name, "Nuvak");
    EXPECT_EQ(ctx.identity.version, "0.8.3");
    EXPECT_EQ(ctx.identity.description, "İş Akışı Otomasyon Platformu");
    const auto& w = ctx.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Nuvak");
    // The four sizes are compared in one tuple so a failure shows them all.
    EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height),
              std::tuple(1200, 800, 900, 600));
    EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focused);
    EXPECT_FALSE(w.center || w.maximized || w.always_on_top || w.private_browsing);
}

// The production policy must match exactly; the development one also allows inline scripts and the
// local servers and sockets the dev page connects to.
TEST(AppContext, ProductionAndDevelopmentPolicies) {
    const auto& ctx = probe_context();
    EXPECT_EQ(ctx.csp_production,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; font-src 'self' data:; "
              "connect-src 'self' " NUVAK_CLOUD_ORIGIN " " NUVAK_CLOUD_ORIGIN_2
              "; "
              "object-src 'none'; base-uri 'self'; form-action 'self'; frame-src 'none'");
    EXPECT_EQ(
        ctx.csp_development,
        "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; font-src 'self' data:; "
        "connect-src 'self' " NUVAK_CLOUD_ORIGIN " " NUVAK_CLOUD_ORIGIN_2
        " http://localhost:8787 http://127.0.0.1:8787 ws://127.0.0.1:8788 ws://localhost:1420 "
        "ws://127.0.0.1:1420; "
        "object-src 'none'; base-uri 'self'; form-action 'self'; frame-src 'none'");
    EXPECT_EQ(ctx.dev_url, "http://localhost:1420/");
    // Without media-src, the default-src 'self' rule covers media. Next, "style-src 'self' " is 9
    // + 1 + 6 + 1 = 17 characters long, so the first 'unsafe-inline' must sit exactly 17
    // characters after style-src, which leaves none in the script-src before it.
    EXPECT_EQ(ctx.csp_production.find("media-src"), std::string::npos);
    // A release build never allows inline scripts.
    EXPECT_EQ(ctx.csp_production.find("'unsafe-inline'"),
              ctx.csp_production.find("style-src") + 17);
}

TEST(AppContext, PageCspCarriesTheHashOfTheBridgeScript) {
    const auto& ctx = probe_context();
    // The embedded bridge script must be the source file byte for byte, or the hash computed below
    // would not match the page.
    auto shim = read_file(std::filesystem::path(NUVAK_SOURCE_DIR) / "src/shell/shim.js");
    ASSERT_FALSE(shim.empty());
    EXPECT_EQ(ctx.assets.shim_script(), shim);

    // A SHA-256 digest is 32 bytes, and base64 turns it into 44 characters with padding, written
    // nul-terminated into the zeroed 64-byte buffer.
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(shim.data(), shim.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, 32);
    // The source's form is 'sha256-<base64>': 8 + 44 + 1 = 53 characters.
    std::string hash = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
    ASSERT_EQ(hash.size(), 53u);
    // index.html carries exactly one inline script hash, the bridge script's.
    ASSERT_EQ(ctx.assets.script_hashes("/index.html"), std::vector<std::string_view>{hash});

    // page_csp puts the hash into script-src right after 'self' and keeps the style-src that
    // follows.
    auto csp = ctx.page_csp("/index.html");
    EXPECT_NE(csp.find("; script-src 'self' " + hash + "; style-src 'self' 'unsafe-inline'; "),
              std::string::npos);
}

TEST(AppContext, FacilitiesAndIcons) {
    const auto& ctx = probe_context();
    EXPECT_EQ(ctx.facilities["open"], "^https?://.+");
    EXPECT_EQ(
        ctx.facilities["updater"]["endpoints"],
        json::array({std::string(NUVAK_CLOUD_ORIGIN) +
                     "/releases/latest?target={{target}}-{{arch}}&current={{current_version}}"}));
    EXPECT_EQ(ctx.facilities["updater"]["pubkey"].get<std::string>().size(), 152u);
    // The icon list keeps this order.
    EXPECT_EQ(ctx.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                   "icons/128x128@2x.png", "icons/icon.icns",
                                                   "icons/icon.ico"}));
    auto png = ctx.assets.icon_png();
    // The header fields read below end at byte 28, so at least 29 bytes are needed; the assertion
    // guards the reads.
    ASSERT_GT(png.size(), 24u);
    // PNG signature, 256 x 256, 8-bit RGBA, not interlaced.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 1, 3), "PNG");
    // Reads a big-endian 32-bit value; PNG stores IHDR width at byte 16 and height at byte 20,
    // with bit depth, colour type and interlace method at bytes 24, 25 and 28.
    auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 256);
    EXPECT_EQ(be32(20), 256);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    EXPECT_EQ(png[28], 0);
}

// A command is allowed only when the window's label matches a pattern granted that command and the
// origin is exactly the app's own. "report-" passes through report-*, while mainx and xreport-1
// show that the whole label must match. set_title, hide, open_url and execute are refused even to
// main.
TEST(PermissionTable, LabelsOriginsAndCommands) {
    const auto& p = probe_context().permissions;
    struct Case {
        const char* command;
        const char* label;
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"window.focus", "report-abc", "nuvak://localhost", true},
        {"window.focus", "report-", "nuvak://localhost", true},
        {"app.version", "main", "nuvak://localhost", true},
        {"window.create", "auth-panel-acc_1", "nuvak://localhost", true},
        {"event.listen", "capture-preview-9", "nuvak://localhost", true},
        {"dialog.save", "main", "nuvak://localhost", true},
        {"path.download_dir", "main", "nuvak://localhost", true},
        {"app.version", "foo", "nuvak://localhost", false},
        {"event.listen", "foo", "nuvak://localhost", false},
        {"app.version", "mainx", "nuvak://localhost", false},
        {"app.version", "xreport-1", "nuvak://localhost", false},
        {"window.set_title", "main", "nuvak://localhost", false},
        {"window.hide", "main", "nuvak://localhost", false},
        {"opener.open_url", "main", "nuvak://localhost", false},
        {"shell.execute", "main", "nuvak://localhost", false},
        {"app.version", "main", "https://example.com", false},
        {"app.version", "main", "nuvak://other", false},
        {"app.version", "main", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.allows(c.command, c.label, c.origin), c.allowed)
            << c.command << " " << c.label << " " << c.origin;
}

// A * stands for any run of characters, including none, and the rest must match literally over the
// whole label: a*b*c needs a final c, and * alone matches the empty label.
TEST(PermissionTable, LabelPatterns) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"report-*", "report-", true},
        {"report-*", "report-run-1", true},
        {"report-*", "report", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*", "", true},
        {"auth-panel-*", "auth-panel-guided-capture", true},
    };
    for (auto [pattern, label, match] : cases)
        EXPECT_EQ(label_matches(pattern, label), match) << pattern << " " << label;
}

TEST(AssetTable, EveryEntryRoundTripsToTheFileOnDisk) {
    const auto& table = probe_context().assets;
    std::set<std::string> on_disk;
    // Keys are built with generic_string, so the comparison uses forward slashes on every
    // platform.
    for (const auto& e : std::filesystem::recursive_directory_iterator(kProbePage))
        if (e.is_regular_file())
            on_disk.insert("/" + std::filesystem::relative(e.path(), kProbePage).generic_string());
    auto all = table.iter();
    std::set<std::string> keys;
    // Each entry's bytes must equal its file, and the key sets must be equal, so the table has no
    // extra entry and misses no file.
    for (const auto& [key, bytes] : all) {
        keys.insert(key);
        EXPECT_EQ(bytes, read_file(kProbePage / key.substr(1))) << key;
    }
    EXPECT_EQ(keys, on_disk);
    EXPECT_EQ(table.get("/nope.js"), std::nullopt);
    EXPECT_EQ(table.get("index.html"), std::nullopt);  // keys carry the leading "/"
}

// The product's own table, not the probe's, must serve a page with the root element, and every key
// in it starts with a slash.
TEST(AssetTable, ProductTableHasThePage) {
    assets::AssetTable product(assets::embedded());
    auto page = product.get("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find("<div id=\"root\""), std::string::npos);
    for (auto key : product.keys()) EXPECT_TRUE(key.starts_with('/')) << key;
}

TEST(AssetTable, BrokenCompressedDataIsNotServed) {
    const std::uint8_t garbage[] = {0xff, 0xfe, 0x00, 0x13};
    // Input that does not decode gives nullopt rather than partial output, so it is never served.
    EXPECT_EQ(assets::brotli_decompress(garbage, 10), std::nullopt);
}

// An empty path or "/" gives index.html, a query or fragment is dropped, and a path with no
// matching key falls back to index.html. A trailing slash is ignored and percent escapes are
// decoded, but an escape that decodes to NUL or is cut short falls back to the page. A leading
// ".." cannot climb above the root.
TEST(AssetServing, PathsAndFallbacks) {
    const auto& ctx = probe_context();
    struct Case {
        const char* request;
        const char* key;
        const char* type;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html?reportRun=x", "/index.html", "text/html"},
        {"/index.html?role=second#top", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/no/such", "/index.html", "text/html"},
        {"/assets/probe.js", "/assets/probe.js", "text/javascript"},
        {"/assets/probe.js/", "/assets/probe.js", "text/javascript"},
        {"/assets/%70robe.js", "/assets/probe.js", "text/javascript"},
        {"/probe.css", "/probe.css", "text/css"},
        {"/probe.css%00", "/index.html", "text/html"},
        {"/probe%2", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = ctx.serve(c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->key, c.key) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
        // Only HTML answers carry a policy, and it is the page policy for the key actually served,
        // so the fallback page gets index.html's hash.
        EXPECT_EQ(served->csp.has_value(), served->key.ends_with(".html")) << c.request;
        if (served->csp) {
            EXPECT_EQ(*served->csp, ctx.page_csp(served->key));
        }
        EXPECT_EQ(served->body, read_file(kProbePage / served->key.substr(1))) << c.request;
    }
}

// The extension is matched without regard to case; a dot in a directory name is no extension, and
// unknown or missing extensions give application/octet-stream.
TEST(AssetServing, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.html", "text/html"},
        {"/assets/index-Bx.js", "text/javascript"},
        {"/x.CSS", "text/css"},
        {"/favicon.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/og-image.png", "image/png"},
        {"/assets/tek-bip-AbCd1234.mp3", "audio/mpeg"},
        {"/f.woff2", "font/woff2"},
        {"/data.bin", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (auto [key, type] : cases) EXPECT_EQ(assets::mime_type(key), type) << key;
}

// The year-long immutable header goes only to files directly under /assets/ whose name is a
// non-empty name, a dash, then eight characters of letters, digits, '-' or '_', then an extension,
// shown here for js, css and mp3. Examples: "index-DA2-LXNQ" takes its last eight characters as
// the hash, while a seven-character hash, a '.' in the hash, html, a subdirectory or a missing
// extension get no-store.
TEST(AssetServing, CacheControl) {
    constexpr const char* kYear = "public, max-age=31536000, immutable";
    const std::pair<const char*, const char*> cases[] = {
        {"/assets/index-Co4jTaGn.js", kYear},
        {"/assets/index-DA2-LXNQ.css", kYear},
        {"/assets/hata-bipi-DnYe8u-6.mp3", kYear},
        {"/assets/a-__-_-___.js", kYear},
        {"/index.html", "no-store"},
        {"/rapor.html", "no-store"},
        {"/favicon.ico", "no-store"},
        {"/assets/probe.js", "no-store"},           // no hash in the name
        {"/assets/index-Co4jTaG.js", "no-store"},   // seven characters
        {"/assets/index_Co4jTaGn.js", "no-store"},  // no separator before the hash
        {"/assets/index-Co4j.aGn.js", "no-store"},
        {"/assets/-Co4jTaGn.js", "no-store"},  // a hash with no name
        {"/assets/page-Co4jTaGn.html", "no-store"},
        {"/assets/sub/index-Co4jTaGn.js", "no-store"},
        {"/sounds/tek-bip-AbCd1234.mp3", "no-store"},
        {"/assets/index-Co4jTaGn", "no-store"},
    };
    for (auto [key, value] : cases) EXPECT_EQ(assets::cache_control(key), value) << key;
}

TEST(AppContext, BuiltOnItsOwnThread) {
    // The answer holds either the built context, reached through a pointer, or an error with its
    // text.
    auto ctx = app_context_on_config_thread(assets::probe_embedded());
    ASSERT_TRUE(ctx.has_value()) << ctx.error().text;
    EXPECT_EQ((*ctx)->identity.version, "0.8.3");
    EXPECT_TRUE((*ctx)->assets.contains("/index.html"));
}

}  // namespace
}  // namespace nuvak
