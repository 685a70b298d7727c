#include "services/engine/sidecar.hpp"

#include <algorithm>

#include "services/engine/bridge_shutdown.hpp"

namespace nuvak {

void SidecarService::on_event(EventObserver observer) {
    std::lock_guard l(observers_.mutex);
    auto next = std::make_shared<Observers>(*observers_.value);
    next->events.push_back(std::move(observer));
    observers_.value = std::move(next);
}

void SidecarService::on_output_end(OutputEndObserver observer) {
    std::lock_guard l(observers_.mutex);
    auto next = std::make_shared<Observers>(*observers_.value);
    next->output_end.push_back(std::move(observer));
    observers_.value = std::move(next);
}

bool SidecarService::is_ready() {
    std::lock_guard l(ready_->mutex);
    return ready_->value;
}

void SidecarService::clear_ready() {
    std::lock_guard l(ready_->mutex);
    ready_->value = false;
}

bool SidecarService::has_exited() const {
    return exited_->load();
}

std::uint64_t SidecarService::generation() const {
    return engine_generation_->load();
}

std::shared_ptr<process::ChildProcess> SidecarService::child() {
    std::lock_guard l(child_slot_->mutex);
    return child_slot_->value;
}

std::size_t SidecarService::pending_requests() {
    std::lock_guard l(pending_->mutex);
    return pending_->value.size();
}

std::size_t SidecarService::input_backlog() {
    std::shared_ptr<EngineStdin> input;
    {
        std::lock_guard l(stdin_slot_->mutex);
        input = stdin_slot_->value;
    }
    return input ? input->backlog() : 0;
}

void SidecarService::attach_input(std::shared_ptr<EngineStdin> input) {
    // Requests waiting on this runtime end with it, should the bridge outlive it.
    BridgeShutdown::of(input->executor()).watch(std::weak_ptr<PendingTable>(pending_));
    {
        std::lock_guard l(stdin_slot_->mutex);
        std::swap(stdin_slot_->value, input);
    }
    if (input) input->close();  // the input it replaces
}

void SidecarService::close_input() {
    std::shared_ptr<EngineStdin> input;
    {
        std::lock_guard l(stdin_slot_->mutex);
        input = std::move(stdin_slot_->value);
    }
    if (input) input->close();
}

std::optional<SpawnConfig> SidecarService::spawn_config() {
    std::lock_guard l(spawn_config_.mutex);
    return spawn_config_.value;
}

void SidecarService::set_spawn_config(SpawnConfig config) {
    std::lock_guard l(spawn_config_.mutex);
    spawn_config_.value = std::move(config);
}

Task<AsyncMutex::Guard> SidecarService::hold_restarts() {
    return restart_lock_.lock();
}

bool SidecarService::restarts_held() const {
    return restart_lock_.is_locked();
}

std::uint64_t SidecarService::restart_epoch() const {
    return restart_epoch_.load();
}

void SidecarService::count_restart() {
    restart_epoch_.fetch_add(1);
}

bool SidecarService::claim_deferred_restart() {
    return !restart_deferred_.exchange(true);
}

void SidecarService::end_deferred_restart() {
    restart_deferred_.store(false);
}

bool SidecarService::restart_deferred() const {
    return restart_deferred_.load();
}

bool SidecarService::respawn_failed() const {
    return respawn_failed_.load();
}

void SidecarService::set_respawn_failed(bool failed) {
    respawn_failed_.store(failed);
}

void SidecarService::keep_pending_package(const std::string& automation_id) {
    std::lock_guard l(pending_packages_.mutex);
    auto& ids = pending_packages_.value;
    if (std::find(ids.begin(), ids.end(), automation_id) == ids.end()) ids.push_back(automation_id);
}

void SidecarService::forget_pending_packages(const std::vector<std::string>& applied) {
    // A change made after `applied` was taken stays.
    std::lock_guard l(pending_packages_.mutex);
    std::erase_if(pending_packages_.value, [&](const std::string& id) {
        return std::find(applied.begin(), applied.end(), id) != applied.end();
    });
}

std::vector<std::string> SidecarService::pending_packages() {
    std::lock_guard l(pending_packages_.mutex);
    return pending_packages_.value;
}

}  // namespace nuvak
