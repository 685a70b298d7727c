// A sealed visit run as the engine leaves it in a doctor's tree, for the report window's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/invoke_process.hpp"
#include "support/storage_tree.hpp"
#include "support/window_sanitizers.hpp"
#include "util/json.hpp"

namespace nuvak::testing {

// The doctor and the run the report window's walks open.
inline constexpr const char* kReportUser = "u-hekim";
inline constexpr const char* kReportRun = "vizit-20260314-0800";

// The run as the engine seals it into the user's tree, in the application folder of `home`: two
// patients with a visit each.
inline void lay_report_run(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    StorageTree tree(StorageTree::Kept{home / ".local/share/nuvak/data", home / ".local/share"});
    const std::string run = kReportRun;
    const std::string user = kReportUser;
    tree.sealed(user, "runs/" + run + "/run.json",
                json{{"meta",
                      {{"automationId", "vizit-dahiliye"},
                       {"category", "vizit"},
                       {"startedAt", "2026-03-14T08:00:00Z"},
                       {"finishedAt", "2026-03-14T08:20:00Z"},
                       {"hastaSayisi", 2}}},
                     {"patientIds", {"p1", "p2"}}}
                    .dump());
    json index = json::object();
    const std::pair<const char*, const char*> patients[] = {{"p1", "Ayşe Öztürk"},
                                                            {"p2", "İsmail Çağlar"}};
    for (const auto& [id, name] : patients) {
        tree.sealed(user, fs::path("patients") / id / "meta.json", json{{"ad", name}}.dump());
        tree.sealed(user, fs::path("patients") / id / "visits" / (run + ".json"),
                    json{{"runId", run}, {"unit", {{"id", 1}, {"name", "Dahiliye"}}}}.dump());
        index[id] = {{"ad", name}, {"lastVisit", run}};
    }
    tree.plain(user, ".index/patients.json", index.dump());
}

// The window driver's environment for a walk of `script` over that run: `env` (the keyring's) with
// the driver's own settings; the walk's shots and notes go to `out`.
inline ChildProcess::Env report_driver_env(ChildProcess::Env env,
                                           const std::filesystem::path& script,
                                           const std::filesystem::path& out) {
    const char* sandbox = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    env.insert(env.end(), {{"NUVAK_DRIVER_SCRIPT", script.string()},
                           {"NUVAK_DRIVER_OUT", out.string()},
                           {"NUVAK_DRIVER_PARAMS",
                            json{{"userId", kReportUser}, {"runId", kReportRun}}.dump()},
                           {"NO_AT_BRIDGE", "1"},
                           window_ubsan_options(),
                           {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", sandbox ? sandbox : "1"}});
    return env;
}

}  // namespace nuvak::testing
