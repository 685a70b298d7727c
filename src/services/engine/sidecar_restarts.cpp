/*
 * Holds the restart bookkeeping behind small accessors: the shared ready flag and the spawn
 * configuration under their own locks, the epoch and the two flags as atomics, and the pending
 * packages as a vector without repeats, in order of first change.
 */
#include "services/engine/sidecar_restarts.hpp"

#include <algorithm>
#include <mutex>

namespace nuvak {

SidecarRestarts::SidecarRestarts(std::shared_ptr<Guarded<bool>> ready) : ready_(std::move(ready)) {}

void SidecarRestarts::clear_ready() {
    auto l = ready_->lock();
    *l = false;
}

std::optional<SpawnConfig> SidecarRestarts::spawn_config() {
    auto l = spawn_config_.lock();
    return *l;
}

void SidecarRestarts::set_spawn_config(SpawnConfig config) {
    auto l = spawn_config_.lock();
    *l = std::move(config);
}

std::uint64_t SidecarRestarts::restart_epoch() const {
    return restart_epoch_.load();
}

void SidecarRestarts::count_restart() {
    restart_epoch_.fetch_add(1);
}

// exchange returns the old value, so only the caller that finds the flag false and sets it gets
// true; every later caller gets false until end_deferred_restart clears it.
bool SidecarRestarts::claim_deferred_restart() {
    return !restart_deferred_.exchange(true);
}

void SidecarRestarts::end_deferred_restart() {
    restart_deferred_.store(false);
}

bool SidecarRestarts::restart_deferred() const {
    return restart_deferred_.load();
}

bool SidecarRestarts::respawn_failed() const {
    return respawn_failed_.load();
}

void SidecarRestarts::set_respawn_failed(bool failed) {
    respawn_failed_.store(failed);
}

void SidecarRestarts::keep_pending_package(const std::string& automation_id) {
    auto l = pending_packages_.lock();
    auto& ids = *l;
    // A package already listed keeps its first place; a repeated change adds nothing.
    if (std::find(ids.begin(), ids.end(), automation_id) == ids.end()) ids.push_back(automation_id);
}

void SidecarRestarts::forget_pending_packages(const std::vector<std::string>& applied) {
    // A change made after `applied` was taken stays.
    auto l = pending_packages_.lock();
    // Only the ids in `applied` are removed; an id kept after that list was taken stays for the
    // next restart.
    std::erase_if(*l, [&](const std::string& id) {
        return std::find(applied.begin(), applied.end(), id) != applied.end();
    });
}

// Returns a copy, so callers go through the list with no lock held.
std::vector<std::string> SidecarRestarts::pending_packages() {
    auto l = pending_packages_.lock();
    return *l;
}

}  // namespace nuvak
