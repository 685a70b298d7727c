// Requests: one line out, the reply routed back by its id.
#include <boost/asio/system_executor.hpp>

#include "services/engine/bridge_shutdown.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

void start_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                          std::optional<ordered_json> payload,
                          std::optional<std::chrono::milliseconds> timeout,
                          EngineReplyHandler handler) {
    std::shared_ptr<EngineStdin> input;
    {
        auto l = svc->stdin_slot_->lock();
        input = *l;
    }
    auto runtime = input ? input->executor() : asio::any_io_executor(asio::system_executor());
    auto reply = std::make_shared<PendingReply>(std::move(type), std::move(handler),
                                                std::move(runtime), svc->pending_);
    bool registered = false;
    {
        auto l = svc->pending_->lock();
        if (!svc->exited_->load()) {
            (*l)[reply->id()] = PendingRequest{svc->engine_generation_->load(), reply};
            registered = true;
        }
    }
    if (!registered) return reply->fail(SidecarError::not_running());

    auto line = build_request_line(reply->id(), reply->type(), payload);
    if (!line) return reply->fail(SidecarError::send_failed(line.error()));
    if (!input) return reply->fail(SidecarError::not_running());

    reply->watch_cancellation();
    if (timeout) reply->start_timer(*timeout);
    reply->queued_on(input);
    // The writer keeps lines whole and in order; no lock of the bridge is held while it writes.
    if (auto queued = input->enqueue(std::move(*line), reply); !queued)
        reply->fail(SidecarError::send_failed(queued.error()));
}

Task<EngineReply> send_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                                      std::optional<ordered_json> payload,
                                      std::optional<std::chrono::milliseconds> timeout) {
    return async_engine_request(std::move(svc), std::move(type), std::move(payload), timeout,
                                asio::use_awaitable);
}

}  // namespace nuvak
