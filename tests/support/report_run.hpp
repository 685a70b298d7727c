// A sealed visit run as the engine leaves it in a doctor's tree, for the report window's tests.
#pragma once

#include <filesystem>
#include <string>

#include "support/storage_tree.hpp"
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

// The driver's parameters for a walk that opens that run.
inline json report_params() {
    return {{"userId", kReportUser}, {"runId", kReportRun}};
}

}  // namespace nuvak::testing
