#include "services/engine/sidecar_restarts.hpp"

#include <algorithm>
#include <mutex>

namespace nuvak {

SidecarRestarts::SidecarRestarts(std::shared_ptr<Guarded<bool>> ready) : ready_(std::move(ready)) {}

void SidecarRestarts::clear_ready() {
    std::lock_guard l(ready_->mutex);
    ready_->value = false;
}

std::optional<SpawnConfig> SidecarRestarts::spawn_config() {
    std::lock_guard l(spawn_config_.mutex);
    return spawn_config_.value;
}

void SidecarRestarts::set_spawn_config(SpawnConfig config) {
    std::lock_guard l(spawn_config_.mutex);
    spawn_config_.value = std::move(config);
}

std::uint64_t SidecarRestarts::restart_epoch() const {
    return restart_epoch_.load();
}

void SidecarRestarts::count_restart() {
    restart_epoch_.fetch_add(1);
}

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
    std::lock_guard l(pending_packages_.mutex);
    auto& ids = pending_packages_.value;
    if (std::find(ids.begin(), ids.end(), automation_id) == ids.end()) ids.push_back(automation_id);
}

void SidecarRestarts::forget_pending_packages(const std::vector<std::string>& applied) {
    // A change made after `applied` was taken stays.
    std::lock_guard l(pending_packages_.mutex);
    std::erase_if(pending_packages_.value, [&](const std::string& id) {
        return std::find(applied.begin(), applied.end(), id) != applied.end();
    });
}

std::vector<std::string> SidecarRestarts::pending_packages() {
    std::lock_guard l(pending_packages_.mutex);
    return pending_packages_.value;
}

}  // namespace nuvak
