// The engine bridge's restart bookkeeping: what the engine was last started with, how many
// restarts completed, the one deferred-restart task, whether the engine waits to be started
// again, and the package changes waiting for a restart. SidecarService holds it; only the restart
// and spawn code include this header and reach it through restarts_of(). Everyone else restarts
// the engine through restart.hpp and holds restarts off with SidecarService::hold_restarts.
//
// The epoch and the flags are atomics read and changed on their own; the configuration and the
// pending packages each have their own mutex, held only to read or change them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/engine/engine_reply.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

class SidecarRestarts {
  public:
    // `ready` is the bridge's own flag, shared with the engine's reader.
    explicit SidecarRestarts(std::shared_ptr<Guarded<bool>> ready);
    SidecarRestarts(const SidecarRestarts&) = delete;
    SidecarRestarts& operator=(const SidecarRestarts&) = delete;

    // The engine is gone: not ready until a new one reports.
    void clear_ready();
    // What the engine was last started with (spawn_engine keeps it).
    std::optional<SpawnConfig> spawn_config();
    void set_spawn_config(SpawnConfig config);
    // Completed restarts.
    std::uint64_t restart_epoch() const;
    void count_restart();
    // The one deferred-restart task: claim answers whether this caller became it.
    bool claim_deferred_restart();
    void end_deferred_restart();
    bool restart_deferred() const;
    // The engine is stopped and is started again without asking: the last restart could not
    // start a new one, or the engine ended on its own.
    bool respawn_failed() const;
    void set_respawn_failed(bool failed);
    // The packages changed since the engine last started whose change waits for the restart
    // (a run, the HBYS session or the consultation watch holds it off), in order of change.
    void keep_pending_package(const std::string& automation_id);
    void forget_pending_packages(const std::vector<std::string>& applied);
    std::vector<std::string> pending_packages();

  private:
    std::shared_ptr<Guarded<bool>> ready_;
    Guarded<std::optional<SpawnConfig>> spawn_config_;
    std::atomic<std::uint64_t> restart_epoch_{0};
    std::atomic<bool> restart_deferred_{false};
    std::atomic<bool> respawn_failed_{false};
    Guarded<std::vector<std::string>> pending_packages_;
};

// The bookkeeping of `svc`, for the restart and spawn code.
SidecarRestarts& restarts_of(SidecarService& svc);

}  // namespace nuvak
