#include "services/engine/sidecar.hpp"

#include "services/engine/bridge_shutdown.hpp"
#include "services/engine/sidecar_restarts.hpp"

namespace nuvak {

SidecarService::SidecarService() : restarts_(std::make_unique<SidecarRestarts>(ready_)) {}

SidecarService::~SidecarService() = default;

SidecarRestarts& restarts_of(SidecarService& svc) {
    return *svc.restarts_;
}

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

Task<AsyncMutex::Guard> SidecarService::hold_restarts() {
    return restart_lock_.lock();
}

bool SidecarService::restarts_held() const {
    return restart_lock_.is_locked();
}

}  // namespace nuvak
