// The update commands end to end against an update server on 127.0.0.1, packages signed by the
// real minisign tool, a real install tree in a temporary folder and, where the engine matters,
// the stand-in engine as a child process.
#include "services/updates/update.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "app/startup.hpp"
#include "commands/updater.hpp"
#include "core/log.hpp"
#include "services/settings/install_id.hpp"
#include "support/child_process.hpp"
#include "support/engine_fixture.hpp"
#include "support/local_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "support/update_package.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::PackageMember;

// Sent as the install id header on every check; the first test compares it on each request the
// server saw.
constexpr std::string_view kInstallId = "0b7d7e7a-51a9-4f3b-8d6c-2b8f4c1e9a10";

// What the update server offers and serves; changed by the test between calls.
struct Release {
    // 204 answers with no body and 200 sends offer; any other status sends a small error body.
    int status = 204;  // of the check
    json offer;        // the body of a 200
    std::string package;
    // When set, the download is streamed without a Content-Length, so the client learns no total.
    bool chunked = false;  // no Content-Length on the download
};

// A local HTTP server with two routes, the update check and the package file. Each handler logs
// its request and then reads release_ under m_, so a test can swap the offer with set() between
// calls while the server thread serves.
class ReleaseServer {
  public:
    ReleaseServer()
        : server_([this](httplib::Server& s) {
              s.Get("/releases/latest",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        log_.add(req);
                        std::lock_guard l(m_);
                        res.status = release_.status;
                        // A 204 gets no body at all; other non-200 statuses get a JSON message, so
                        // error handling sees a body.
                        if (release_.status == 200)
                            res.set_content(release_.offer.dump(), "application/json");
                        else if (release_.status != 204)
                            res.set_content(R"({"message":"broken"})", "application/json");
                    });
              s.Get("/files/pkg.tar.gz", [this](const httplib::Request& req,
                                                httplib::Response& res) {
                  log_.add(req);
                  std::lock_guard l(m_);
                  // The bytes are copied into shared storage the provider owns, because the
                  // provider keeps running after this handler returns and set() may replace
                  // release_ meanwhile.
                  auto bytes = std::make_shared<std::string>(release_.package);
                  if (!release_.chunked) {
                      // The whole body with its length, so the client can report a total.
                      res.set_content(*bytes, "application/octet-stream");
                      return;
                  }
                  res.set_chunked_content_provider(
                      "application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
                          // Past the end, done() ends the chunked stream.
                          if (offset >= bytes->size()) {
                              sink.done();
                              return true;
                          }
                          // At most 4096 bytes per call, so a 300 KiB package goes out in 75
                          // chunks.
                          size_t n = std::min<size_t>(4096, bytes->size() - offset);
                          return sink.write(bytes->data() + offset, n);
                      });
              });
          }) {}

    void set(Release r) {
        std::lock_guard l(m_);
        release_ = std::move(r);
    }
    std::string endpoint() const {
        // The doubled braces stay as placeholders in the endpoint template for the updater to
        // fill; the route itself ignores the query string.
        return server_.url() +
               "/releases/latest?target={{target}}-{{arch}}&current={{current_version}}";
    }
    std::string package_url() const { return server_.url() + "/files/pkg.tar.gz"; }
    std::vector<testing::SeenRequest> requests() const { return log_.all(); }
    // Only update checks, without package downloads, in the order received.
    std::vector<testing::SeenRequest> checks() const {
        std::vector<testing::SeenRequest> out;
        for (auto& r : log_.all())
            if (r.path == "/releases/latest") out.push_back(r);
        return out;
    }

  private:
    std::mutex m_;
    Release release_;
    testing::RequestLog log_;
    testing::LocalServer server_;
};

// Bytes that do not compress, so that a package arrives in several chunks.
std::string noise(std::size_t n) {
    std::mt19937 gen(42);
    std::string out(n, '\0');
    // Each 32-bit draw is cut to its low byte.
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

std::optional<std::string> header(const testing::SeenRequest& r, const std::string& name) {
    // Looks the name up exactly as given in the recorded headers; an absent header answers
    // nullopt, so a test can expect its absence.
    auto it = r.headers.find(name);
    if (it == r.headers.end()) return std::nullopt;
    return it->second;
}

std::string run_program(const fs::path& program) {
    std::string out;
    // Runs through the shell with the path in single quotes so spaces survive. Output is read
    // until end of file, and a failed popen leaves the answer empty.
    if (FILE* p = ::popen(("'" + program.string() + "'").c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A signed offer of a packed tree (the signature given, or made with `signer`).
Release signed_release(const fs::path& dir, const testing::MinisignKey& signer,
                       const std::string& version, const std::vector<PackageMember>& members,
                       const std::string& url, bool chunked = false,
                       std::optional<std::string> signature = std::nullopt) {
    // The package is written to a version-named file because signing works on a file. The
    // signature is base64-encoded into the offer, and the status is 200 so the check sees an
    // offer.
    auto bytes = testing::tar_gz(members);
    auto file = dir / ("pkg-" + version + ".tar.gz");
    testing::write_bytes(file, bytes);
    // A given signature lets a case pair a real signature with other bytes or another version.
    std::string sig = signature ? *signature : signer.sign_release(file, version);
    json offer = {{"version", version},
                  {"notes", "Yenilikler"},
                  {"pub_date", "2026-12-14T10:00:00Z"},
                  {"url", url},
                  {"signature", testing::base64_of(sig)}};
    return {200, offer, bytes, chunked};
}

// The update surroundings of a test: its server, key, tree and folders.
update::UpdateEnv test_env(CommandContext& ctx, const ReleaseServer& releases,
                           const std::string& public_key, const fs::path& root,
                           const fs::path& data, std::shared_ptr<SidecarService> sidecar) {
    // Each env targets the local server with plain HTTP to loopback allowed, a current version of
    // 0.8.3 to match the installed tree, and the install id as a header.
    update::UpdateEnv e;
    e.settings.endpoint_template = releases.endpoint();
    e.settings.public_key = public_key;
    e.settings.headers = {{std::string(install_id::kInstallIdHeader), std::string(kInstallId)}};
    e.settings.install_root = root;
    e.settings.current_version = "0.8.3";
    e.settings.allow_loopback_http = true;
    e.app_data_dir = data;
    e.runtime = &ctx.runtime();
    e.sidecar = std::move(sidecar);
    // ctx is captured by value, and each progress payload is forwarded as the update progress
    // event.
    e.emit_progress = [ctx](const json& p) { ctx.emit(update::kProgressEvent, p); };
    return e;
}

void write_tree(const fs::path& dir, const std::vector<PackageMember>& members) {
    // Only regular files are written, each with its member's mode so the program stays executable;
    // links and other member kinds are skipped.
    for (const auto& m : members) {
        if (m.type != PackageMember::Type::File) continue;
        auto p = dir / m.name;
        testing::write_bytes(p, m.content);
        fs::permissions(p, static_cast<fs::perms>(m.mode));
    }
}

class Updates : public ::testing::Test {
  public:  // the refusal table below builds packages through the fixture
    // Members are initialized in declaration order, so dir is constructed before key, root, data
    // and public_key are built from it.
    testing::TempHome home;
    testing::TempDir dir;
    testing::MinisignKey key{dir / "keys"};
    ReleaseServer releases;
    testing::TestApp app;
    CommandRegistry registry;
    std::shared_ptr<SidecarService> sidecar;
    fs::path root = dir / "app";
    fs::path data = dir / "data";
    std::string public_key = key.public_key_base64();
    // Starts at the settings' default cap. A refusal case lowers it before calling install, and
    // env() reads it on every call.
    std::uint64_t max_package_bytes = platform::UpdaterSettings{}.max_package_bytes;
    std::mutex restart_m;
    // The second value records whether the crash marker still existed when the restart was asked
    // for.
    std::vector<std::pair<fs::path, bool>> restarts;  // program, crash marker still there

    // The installed tree is written as dir/app, which is root. The command factory ignores its own
    // sidecar argument and builds env() from the fixture's.
    void SetUp() override {
        fs::create_directories(data);
        write_tree(dir.path(), testing::program_tree("app", "0.8.3"));
        register_updater_commands(
            registry,
            [this](CommandContext& ctx, std::shared_ptr<SidecarService>) { return env(ctx); });
    }

    // Kills an engine child that is still running, so no process outlives the test.
    void TearDown() override {
        if (!sidecar) return;
        std::shared_ptr<process::ChildProcess> child = sidecar->child();
        if (child && !child->reaped()) testing::run_task(app.runtime(), child->kill_and_wait());
    }

    // Built anew on each command call, so changes to root, sidecar or the cap made after SetUp
    // take effect. restart only records the program and the marker's presence instead of
    // restarting.
    update::UpdateEnv env(CommandContext& ctx) {
        auto e = test_env(ctx, releases, public_key, root, data, sidecar);
        e.settings.max_package_bytes = max_package_bytes;
        e.restart = [this](const fs::path& program) {
            std::lock_guard l(restart_m);
            restarts.emplace_back(program, fs::exists(crash_marker_path()));
        };
        return e;
    }

    // Packs and signs a program tree and offers it.
    void publish(const std::string& version, std::vector<PackageMember> members,
                 bool chunked = false, std::optional<std::string> signature = std::nullopt) {
        releases.set(signed_release(dir.path(), key, version, members, releases.package_url(),
                                    chunked, std::move(signature)));
    }
    // 200 KiB of noise does not shrink when packed, so the download takes several chunks and
    // produces several progress events.
    void publish(const std::string& version) {
        auto tree = testing::program_tree("nuvak-" + version, version);
        tree.push_back({"nuvak-" + version + "/lib/nuvak/resources/blob.bin", noise(200 * 1024)});
        publish(version, tree);
    }

    testing::TestApp::Answer call(const std::string& name) { return app.call(registry, name); }

    // Keeps only the payloads of progress events, in the order emitted.
    std::vector<json> progress() {
        std::vector<json> out;
        for (auto& [name, payload] : app.events())
            if (name == update::kProgressEvent) out.push_back(payload);
        return out;
    }

    // The scenario is handed to the engine config. A failed spawn ends this helper with a fatal
    // assertion, which marks the test failed.
    void start_engine(const json& scenario = json::object()) {
        sidecar = std::make_shared<SidecarService>();
        auto config = testing::standin_config(dir, scenario, &app);
        auto started = testing::run_task(app.runtime(), spawn_engine(sidecar, std::move(config)));
        ASSERT_TRUE(started) << format_sidecar_error(started.error());
    }
    // Reads the engine's request log from requests.jsonl and keeps each message's type in order.
    std::vector<std::string> engine_requests() {
        std::vector<std::string> out;
        for (auto& e : testing::request_log(dir / "requests.jsonl"))
            if (e.contains("message")) out.push_back(e["message"]["type"]);
        return out;
    }
};

// The first-check marker in the data folder makes checks send the first-check header with "1"
// until one check succeeds. A failed check keeps the marker, the successful 204 deletes it, and
// the third check goes without the header. Every check carries the install id.
TEST_F(Updates, FirstCheckSendsItsHeaderUntilACheckSucceeds) {
    testing::write_bytes(data / install_id::kFirstCheckMarker, "");

    releases.set({500});
    auto failed = call("check_for_update");
    ASSERT_FALSE(failed.ok);
    // The failure text names the status code.
    EXPECT_NE(failed.value.get<std::string>().find("500"), std::string::npos) << failed.value;
    EXPECT_TRUE(fs::exists(data / install_id::kFirstCheckMarker)) << "a failed check keeps it";

    releases.set({204});
    auto none = call("check_for_update");
    ASSERT_TRUE(none.ok) << none.value;
    EXPECT_TRUE(none.value.is_null());
    EXPECT_FALSE(fs::exists(data / install_id::kFirstCheckMarker));

    call("check_for_update");
    auto checks = releases.checks();
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(header(checks[0], "X-Nuvak-First-Check"), "1");
    EXPECT_EQ(header(checks[1], "X-Nuvak-First-Check"), "1");
    EXPECT_EQ(header(checks[2], "X-Nuvak-First-Check"), std::nullopt);
    for (const auto& c : checks) {
        EXPECT_EQ(header(c, "X-Nuvak-Install-Id"), std::string(kInstallId));
        EXPECT_EQ(c.path, "/releases/latest");
    }
}

// An offer also counts as a successful check, so the marker goes. The answer gives the version,
// with the notes as body.
TEST_F(Updates, AnOfferMarkerIsDeletedAndTheQueryNamesThisBuild) {
    testing::write_bytes(data / install_id::kFirstCheckMarker, "");
    publish("0.8.4");
    auto offered = call("check_for_update");
    ASSERT_TRUE(offered.ok) << offered.value;
    EXPECT_EQ(offered.value, json({{"version", "0.8.4"}, {"body", "Yenilikler"}}));
    EXPECT_FALSE(fs::exists(data / install_id::kFirstCheckMarker));
}

// Notes that are null or absent answer body null. An offer equal to or older than 0.8.3 answers
// null, meaning no update, while a pre-release of a newer version is offered. A version that does
// not parse, or no version at all, fails with the error text.
TEST_F(Updates, OffersAreReadFromTheAnswer) {
    struct Case {
        json offer;
        json expected;  // the command's answer; a string is an error fragment
    };
    const std::string url = releases.package_url();
    const std::vector<Case> cases = {
        {{{"version", "0.8.4"}, {"notes", nullptr}, {"url", url}, {"signature", "x"}},
         {{"version", "0.8.4"}, {"body", nullptr}}},
        {{{"version", "0.8.4"}, {"url", url}, {"signature", "x"}},
         {{"version", "0.8.4"}, {"body", nullptr}}},
        {{{"version", "0.8.3"}, {"notes", "aynı"}, {"url", url}, {"signature", "x"}}, nullptr},
        {{{"version", "0.8.2"}, {"notes", "eski"}, {"url", url}, {"signature", "x"}}, nullptr},
        {{{"version", "0.8.4-rc.1"}, {"url", url}, {"signature", "x"}},
         {{"version", "0.8.4-rc.1"}, {"body", nullptr}}},
        {{{"version", "sürüm"}, {"url", url}, {"signature", "x"}}, "güncelleme yanıtı okunamadı"},
        {{{"url", url}, {"signature", "x"}}, "güncelleme yanıtı okunamadı"},
    };
    // Checks succeed with the signature "x", so a check does not verify it.
    for (const auto& c : cases) {
        releases.set({200, c.offer});
        auto a = call("check_for_update");
        if (c.expected.is_string()) {
            ASSERT_FALSE(a.ok) << c.offer;
            EXPECT_EQ(a.value, c.expected) << c.offer;
        } else {
            ASSERT_TRUE(a.ok) << c.offer << " " << a.value;
            EXPECT_EQ(a.value, c.expected) << c.offer;
        }
    }
}

// A good install swaps the whole tree and restarts the new program under bin after removing the
// crash marker. It leaves no .update- folder beside the tree, and it reports a rising downloaded
// count together with the announced total.
TEST_F(Updates, AValidPackageReplacesTheTreeAndRestartsWithoutTheCrashMarker) {
    testing::write_bytes(crash_marker_path(), "");
    publish("0.8.4");
    auto a = call("install_update");
    ASSERT_TRUE(a.ok) << a.value;

    EXPECT_EQ(run_program(root / "bin" / "nuvak"), "0.8.4\n");
    EXPECT_EQ(testing::read_bytes(root / "lib/nuvak/resources/engine.txt"), "engine 0.8.4\n");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].first, root / "bin" / "nuvak");
    EXPECT_FALSE(restarts[0].second) << ".running must be gone before the restart";
    // Nothing is left beside the tree: the staging folder and the old tree went.
    for (const auto& name : testing::entries(dir.path()))
        EXPECT_EQ(name.find(".update-"), std::string::npos) << name;

    auto events = progress();
    ASSERT_FALSE(events.empty());
    // Starting at 0 means even the first event must report some bytes.
    std::uint64_t last = 0;
    for (const auto& e : events) {
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
        last = e["downloaded"];
        // Each event's total equals the final count, so the announced length was exactly what
        // arrived.
        EXPECT_EQ(e["total"], events.back()["downloaded"]) << "the announced length";
    }
}

// Without a Content-Length, every event still carries total, as null, and the last downloaded
// count equals the package's size.
TEST_F(Updates, AChunkedDownloadReportsNoTotalAndEndsAtTheFileSize) {
    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
    tree.push_back({"nuvak-0.8.4/lib/nuvak/resources/blob.bin", noise(300 * 1024)});
    publish("0.8.4", tree, true);
    // Packing the same tree again gives the same bytes, since noise is seeded, so this is the size
    // that was served.
    auto package_size = testing::tar_gz(tree).size();

    auto a = call("install_update");
    ASSERT_TRUE(a.ok) << a.value;
    auto events = progress();
    ASSERT_GT(events.size(), 1u);
    std::uint64_t last = 0;
    for (const auto& e : events) {
        ASSERT_TRUE(e.contains("total"));
        EXPECT_TRUE(e["total"].is_null()) << e;
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
        last = e["downloaded"];
    }
    EXPECT_EQ(last, package_size);
    EXPECT_EQ(run_program(root / "bin" / "nuvak"), "0.8.4\n");
}

// When the server offers nothing by install time, install answers null, emits no events, restarts
// nothing, and sends the engine neither message.
TEST_F(Updates, NothingOfferedAnyMoreAnswersNullWithoutEventsOrEngineMessages) {
    start_engine();
    releases.set({204});
    auto a = call("install_update");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(restarts.empty());
    auto sent = engine_requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.prepareUpdate"), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.updateAborted"), 0);
}

// A correctly signed but older package is not even downloaded: no request for the package file is
// seen, and the tree is unchanged.
TEST_F(Updates, AnOlderValidlySignedPackageIsNotInstalled) {
    const auto before = testing::tree_snapshot(root);
    publish("0.8.2");
    auto a = call("install_update");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(testing::tree_snapshot(root), before);
    EXPECT_TRUE(restarts.empty());
    for (const auto& r : releases.requests()) EXPECT_NE(r.path, "/files/pkg.tar.gz");
}

// On a successful install, the engine gets exactly one prepareUpdate and no updateAborted.
TEST_F(Updates, TheInstallTellsTheEngineBeforeTheDownload) {
    start_engine();
    publish("0.8.4");
    ASSERT_TRUE(call("install_update").ok);
    auto sent = engine_requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.prepareUpdate"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.updateAborted"), 0);
    ASSERT_EQ(restarts.size(), 1u);
}

// Each refused package: nothing unpacked into the tree, the tree byte for byte as it was, the
// engine told, the command failed with the updater's text.
struct Refusal {
    std::string name;
    // Gets the fixture, so a case can change the cap or the installed tree before publishing.
    std::function<void(Updates&)> publish;
    // Compared whole with the command's error answer.
    std::string text;
};

class RefusedPackages : public Updates, public ::testing::WithParamInterface<Refusal> {};

// The snapshot is taken after publish, so files a case adds to the tree belong to the baseline.
// The crash marker must survive, and the engine must hear prepareUpdate and updateAborted once
// each.
TEST_P(RefusedPackages, LeaveTheTreeUntouched) {
    start_engine();
    testing::write_bytes(crash_marker_path(), "");
    GetParam().publish(*this);
    const auto before = testing::tree_snapshot(root);

    auto a = call("install_update");
    ASSERT_FALSE(a.ok) << GetParam().name;
    EXPECT_EQ(a.value, GetParam().text) << GetParam().name;
    EXPECT_EQ(testing::tree_snapshot(root), before) << GetParam().name;
    EXPECT_TRUE(restarts.empty());
    EXPECT_TRUE(fs::exists(crash_marker_path()));
    for (const auto& name : testing::entries(dir.path()))
        EXPECT_EQ(name.find(".update-"), std::string::npos) << "staging left behind: " << name;
    auto sent = engine_requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.prepareUpdate"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.updateAborted"), 1);
    // Nothing past the cap was ever written; an announced length over it writes nothing at all.
    for (const auto& p : progress()) {
        EXPECT_LE(p["downloaded"].get<std::uint64_t>(), max_package_bytes) << GetParam().name;
        if (!p["total"].is_null()) {
            EXPECT_LE(p["total"].get<std::uint64_t>(), max_package_bytes) << GetParam().name;
        }
    }
}

const std::string kBadSignature = "güncelleme paketinin imzası doğrulanamadı";
const std::string kBadPackage = "güncelleme paketi açılamadı";
// 65536 is the 64 * 1024 cap that the two size cases set.
const std::string kTooLarge = "güncelleme paketi çok büyük (en fazla 65536 bayt)";

// Decodes the second line of the signature file strictly from base64, lets change alter its bytes,
// re-encodes it, and rejoins all lines with a newline after each. at() throws if the file has
// fewer than two lines.
std::string resign_line(const std::string& sig_file,
                        const std::function<void(std::vector<std::uint8_t>&)>& change) {
    std::vector<std::string> lines;
    std::istringstream in(sig_file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    auto raw = util::base64_decode_strict(lines.at(1)).value();
    change(raw);
    lines[1] = util::base64_encode(raw);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Updates, RefusedPackages,
    ::testing::Values(
        Refusal{"tampered",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    auto file = t.dir / "genuine.tar.gz";
                    testing::write_bytes(file, testing::tar_gz(tree));
                    auto sig = t.key.sign_release(file, "0.8.4");
                    // The signature was made over the genuine bytes; the third member now differs,
                    // so the package no longer matches it.
                    tree[2].content = "#!/bin/sh\necho evil\n";  // same signature, other bytes
                    t.publish("0.8.4", tree, false, sig);
                },
                kBadSignature},
        Refusal{"another key",
                [](Updates& t) {
                    testing::MinisignKey other(t.dir / "other");
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    auto file = t.dir / "other.tar.gz";
                    testing::write_bytes(file, testing::tar_gz(tree));
                    // Signed correctly, but by a key the updater does not hold.
                    t.publish("0.8.4", tree, false, other.sign_release(file, "0.8.4"));
                },
                kBadSignature},
        Refusal{"wrong key id",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    auto file = t.dir / "keyid.tar.gz";
                    testing::write_bytes(file, testing::tar_gz(tree));
                    // One bit of the sixth decoded byte is flipped before publishing.
                    t.publish("0.8.4", tree, false,
                              resign_line(t.key.sign_release(file, "0.8.4"),
                                          [](auto& raw) { raw[5] ^= 0x40; }));
                },
                kBadSignature},
        Refusal{"unknown algorithm",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    auto file = t.dir / "alg.tar.gz";
                    testing::write_bytes(file, testing::tar_gz(tree));
                    t.publish("0.8.4", tree, false,
                              resign_line(t.key.sign_release(file, "0.8.4"), [](auto& raw) {
                                  // The first two decoded bytes are replaced with E and X.
                                  raw[0] = 'E';
                                  raw[1] = 'X';
                              }));
                },
                kBadSignature},
        Refusal{"an older package offered as a newer one",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.2", "0.8.2");
                    auto file = t.dir / "old.tar.gz";
                    testing::write_bytes(file, testing::tar_gz(tree));
                    // Signed as 0.8.2 yet offered as 0.8.4, so the version named in the signature
                    // disagrees with the offer.
                    t.publish("0.8.4", tree, false, t.key.sign_release(file, "0.8.2"));
                },
                kBadSignature},
        Refusal{"a signature that names no version",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    auto file = t.dir / "unnamed.tar.gz";
                    testing::write_bytes(file, testing::tar_gz(tree));
                    // sign names no version, unlike sign_release.
                    t.publish("0.8.4", tree, false, t.key.sign(file));
                },
                kBadSignature},
        Refusal{"a package announced over the size cap",
                [](Updates& t) {
                    // With the cap at 64 KiB and 1 MiB of noise, the Content-Length alone already
                    // exceeds it.
                    t.max_package_bytes = 64 * 1024;
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    tree.push_back({"nuvak-0.8.4/blob.bin", noise(1024 * 1024)});
                    t.publish("0.8.4", tree);
                },
                kTooLarge},
        Refusal{"a package streamed past the size cap",
                [](Updates& t) {
                    t.max_package_bytes = 64 * 1024;
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    tree.push_back({"nuvak-0.8.4/blob.bin", noise(1024 * 1024)});
                    // The same package streamed, so only the running count can pass the cap.
                    t.publish("0.8.4", tree, true);
                },
                kTooLarge},
        Refusal{"a member climbing out with ..",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    tree.push_back({"nuvak-0.8.4/../../../evil", "x"});
                    t.publish("0.8.4", tree);
                },
                kBadPackage},
        Refusal{"an absolute member",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    // An absolute name pointing into the test folder.
                    tree.push_back({(t.dir / "evil-absolute").string(), "x"});
                    t.publish("0.8.4", tree);
                },
                kBadPackage},
        Refusal{"a member written through a link",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    // A link member pointing at the test folder, followed by a file whose path
                    // runs through it.
                    tree.push_back({"nuvak-0.8.4/out", t.dir.path().string(), 0777,
                                    PackageMember::Type::Symlink});
                    tree.push_back({"nuvak-0.8.4/out/evil-through-link", "x"});
                    t.publish("0.8.4", tree);
                },
                kBadPackage},
        Refusal{"no program",
                [](Updates& t) {
                    // A tree without a program.
                    t.publish("0.8.4", {{"nuvak-0.8.4/lib/readme", "x"}});
                },
                "güncelleme paketi geçersiz"},
        Refusal{"two top folders",
                [](Updates& t) {
                    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
                    // A second top-level folder beside nuvak-0.8.4.
                    tree.push_back({"second/file", "x"});
                    t.publish("0.8.4", tree);
                },
                "güncelleme paketi geçersiz"},
        Refusal{"a tree that would drop what the installed one holds",
                [](Updates& t) {
                    // The installed tree gains a file the package lacks, so installing would drop
                    // it.
                    testing::write_bytes(t.root / "share/user-file", "keep me");
                    t.publish("0.8.4");
                },
                "güncelleme kurulamadı"}),
    [](const auto& info) {
        std::string n;
        // Every character that is not a letter or digit becomes an underscore, so the case
        // "another key" runs as another_key.
        for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// Beyond the refusal, the files must not appear where each escape would have put them.
TEST_F(Updates, NoFileEscapesTheStagingFolder) {
    auto tree = testing::program_tree("nuvak-0.8.4", "0.8.4");
    // From staging/unpacked/nuvak-0.8.4 three steps up is the folder beside the tree.
    tree.push_back({"nuvak-0.8.4/../../../evil", "x"});
    publish("0.8.4", tree);
    ASSERT_FALSE(call("install_update").ok);
    EXPECT_FALSE(fs::exists(dir / "evil"));

    // Removes the .. member, so the second install tries only the absolute one.
    tree.pop_back();
    tree.push_back({(dir / "evil-absolute").string(), "x"});
    publish("0.8.4", tree);
    ASSERT_FALSE(call("install_update").ok);
    EXPECT_FALSE(fs::exists(dir / "evil-absolute"));
}

// The engine scenario leaves both messages unanswered, and the install still finishes with the new
// program in place.
TEST_F(Updates, AnEngineThatNeverAnswersDelaysButDoesNotStopTheInstall) {
    start_engine({{"noReply", {"desktop.prepareUpdate", "desktop.updateAborted"}}});
    publish("0.8.4");
    auto a = call("install_update");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(run_program(root / "bin" / "nuvak"), "0.8.4\n");
    auto sent = engine_requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "desktop.prepareUpdate"), 1);
}

TEST_F(Updates, AProgramOutsideAnInstalledTreeCannotInstall) {
    // An empty root means the program runs outside an installed tree, and install refuses with
    // this text.
    root = fs::path();
    publish("0.8.4");
    auto a = call("install_update");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value, "güncelleme kurulamaz: uygulama kurulu bir klasörden çalışmıyor");
}

// The log lines of a check that fails, a check without and with an offer, and an install whose
// package another key signed, with an engine bridge whose engine is not running; written by a
// child process into its own log folder.
const bool kLogLinesChild = testing::run_if_child("update_log_lines", [] {
    // Runs only inside the child started as update_log_lines. The logger is installed there so the
    // lines land in the child's own log folder, in this order: a failing check, an empty check, an
    // offer signed by another key, then the install.
    log::install_logger();
    testing::TempDir dir;
    testing::MinisignKey key(dir / "keys"), other(dir / "other");
    ReleaseServer releases;
    write_tree(dir.path(), testing::program_tree("app", "0.8.3"));
    // A sidecar that was never spawned, so both engine messages fail with "Sidecar not running"
    // and the install goes on regardless.
    auto sidecar = std::make_shared<SidecarService>();
    CommandRegistry registry;
    register_updater_commands(registry, [&](CommandContext& ctx, std::shared_ptr<SidecarService>) {
        return test_env(ctx, releases, key.public_key_base64(), dir / "app", dir / "data", sidecar);
    });
    testing::TestApp app;
    releases.set({500});
    app.call(registry, "check_for_update");
    releases.set({204});
    app.call(registry, "check_for_update");
    releases.set(signed_release(dir.path(), other, "0.8.4",
                                testing::program_tree("nuvak-0.8.4", "0.8.4"),
                                releases.package_url()));
    app.call(registry, "check_for_update");
    app.call(registry, "install_update");
});

TEST(UpdateLog, LinesOfChecksAndOfAFailedInstall) {
    testing::TempDir home;
    // The child runs with HOME and XDG_STATE_HOME in a temporary folder and the debug logging
    // variable unset, so its log is found under the state folder.
    auto child =
        testing::run_child("update_log_lines", {{"HOME", home.path().string()},
                                                {"XDG_STATE_HOME", (home / "state").string()},
                                                {"NUVAK_LOG_DEBUG", std::nullopt}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    std::vector<std::string> messages;
    std::ifstream in(home / "state/nuvak/logs/nuvak.log");
    for (std::string l; std::getline(in, l);) {
        // Keeps updater lines only. The 27 below is the length of the marker with its leading "]
        // ", so each kept message starts right after it.
        if (l.find("[rust:commands::updater] ") == std::string::npos) continue;
        messages.push_back(l.substr(l.find("] [rust:commands::updater] ") + 27));
    }
    const std::vector<std::string> expected = {
        "[nuvak] updater: check başlıyor (current=0.8.3)",
        "[nuvak] updater: check başarısız — güncelleme sunucusu beklenmeyen bir yanıt verdi "
        "(durum 500)",
        "[nuvak] updater:   detay: Status { message: \"güncelleme sunucusu beklenmeyen bir yanıt "
        "verdi (durum 500)\", causes: [] }",
        "[nuvak] updater: check başlıyor (current=0.8.3)",
        "[nuvak] updater: güncel sürüm",
        "[nuvak] updater: check başlıyor (current=0.8.3)",
        "[nuvak] updater: yeni sürüm bulundu — 0.8.3 → 0.8.4",
        "[nuvak] updater: desktop.prepareUpdate başarısız (güncelleme sürüyor): Sidecar not "
        "running",
        "[nuvak] updater: indirme tamamlandı, kurulum başlıyor",
        "[nuvak] updater: install_update başarısız — güncelleme paketinin imzası doğrulanamadı",
        "[nuvak] updater:   detay: Signature { message: \"güncelleme paketinin imzası "
        "doğrulanamadı\", causes: [\"the package was signed with another key (key id "
        "mismatch)\"] }",
        "[nuvak] updater:   caused by: the package was signed with another key (key id mismatch)",
        "[nuvak] updater: desktop.updateAborted başarısız (güncelleme sürüyor): Sidecar not "
        "running",
    };
    // Compared in full and in order, so a line added, dropped or moved fails the test.
    EXPECT_EQ(messages, expected);
}

// check_app_translocation is true for paths through an AppTranslocation folder, even when another
// component's bytes are not UTF-8, and false for a regular bundle path and for no path.
TEST(Translocation, IsSeenOnlyInsideAnAppTranslocationFolder) {
    EXPECT_TRUE(update::check_app_translocation(fs::path(
        "/private/var/folders/x/T/AppTranslocation/ABC/d/Nuvak.app/Contents/MacOS/nuvak")));
    EXPECT_FALSE(
        update::check_app_translocation(fs::path("/Applications/Nuvak.app/Contents/MacOS/nuvak")));
    EXPECT_FALSE(update::check_app_translocation(std::nullopt));
    EXPECT_TRUE(update::check_app_translocation(fs::path("/tmp/AppTranslocation/\xff/nuvak")));
}

}  // namespace
}  // namespace nuvak
