/*
 * Implements the bridge's plain accessors, observer registration, input attachment and the restart
 * hold. Observer lists are copied on write: each registration builds a new Observers from the
 * current one and swaps the pointer under the lock, so a reader already holding the old list keeps
 * it unchanged. The input slot is swapped under its lock and the replaced input is closed
 * afterwards.
 */
#include "services/engine/sidecar.hpp"

#include "services/engine/bridge_shutdown.hpp"
#include "services/engine/sidecar_restarts.hpp"

namespace nuvak {

// ready_ is declared before restarts_, so it already exists here; the bookkeeping shares that
// flag, so its clear_ready is what is_ready reads.
SidecarService::SidecarService() : restarts_(std::make_unique<SidecarRestarts>(ready_)) {}

SidecarService::~SidecarService() = default;

SidecarRestarts& restarts_of(SidecarService& svc) {
    return *svc.restarts_;
}

void SidecarService::on_event(EventObserver observer) {
    auto l = observers_.lock();
    auto next = std::make_shared<Observers>(**l);
    next->events.push_back(std::move(observer));
    *l = std::move(next);
}

void SidecarService::on_output_end(OutputEndObserver observer) {
    auto l = observers_.lock();
    auto next = std::make_shared<Observers>(**l);
    next->output_end.push_back(std::move(observer));
    *l = std::move(next);
}

bool SidecarService::is_ready() {
    auto l = ready_->lock();
    return *l;
}

bool SidecarService::has_exited() const {
    return exited_->load();
}

std::uint64_t SidecarService::generation() const {
    return engine_generation_->load();
}

std::shared_ptr<process::ChildProcess> SidecarService::child() {
    auto l = child_slot_->lock();
    return *l;
}

std::size_t SidecarService::pending_requests() {
    auto l = pending_->lock();
    return l->size();
}

std::size_t SidecarService::input_backlog() {
    // Copies the pointer out under the lock so that backlog() is asked with no lock held.
    std::shared_ptr<EngineStdin> input;
    {
        auto l = stdin_slot_->lock();
        input = *l;
    }
    return input ? input->backlog() : 0;
}

void SidecarService::attach_input(std::shared_ptr<EngineStdin> input) {
    // Requests waiting on this runtime end with it, should the bridge outlive it.
    BridgeShutdown::of(input->executor()).watch(std::weak_ptr<PendingTable>(pending_));
    {
        auto l = stdin_slot_->lock();
        std::swap(*l, input);
    }
    // Closed only after the slot's lock is released, as the lock rule requires.
    if (input) input->close();  // the input it replaces
}

void SidecarService::close_input() {
    std::shared_ptr<EngineStdin> input;
    {
        auto l = stdin_slot_->lock();
        input = std::move(*l);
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
