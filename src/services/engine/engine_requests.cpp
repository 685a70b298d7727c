// Requests: one line out, the reply routed back by its id.
#include <algorithm>
#include <boost/asio/system_executor.hpp>

#include "services/engine/bridge_shutdown.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

namespace {

// A request waiting for the engine's first start, sent as it stood once that start has ended.
struct AfterStart {
    std::shared_ptr<SidecarService> svc;
    std::string type;
    std::optional<ordered_json> payload;
    std::optional<std::chrono::milliseconds> timeout;
    EngineReplyHandler handler;
    std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();

    void send() {
        // Its time-out counts from the call: the wait for the start is part of it.
        if (timeout) {
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked);
            timeout = std::max(std::chrono::milliseconds(0), *timeout - waited);
        }
        start_engine_request(std::move(svc), std::move(type), std::move(payload), timeout,
                             std::move(handler));
    }
};

}  // namespace

void start_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                          std::optional<ordered_json> payload,
                          std::optional<std::chrono::milliseconds> timeout,
                          EngineReplyHandler handler) {
    // The request as it stands: written to the engine, or failed when there is none.
    const auto send_now = [](std::shared_ptr<SidecarService> svc, std::string type,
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
    };
    bool running = false;
    {
        auto l = svc->stdin_slot_->lock();
        running = *l != nullptr;
    }
    if (!running) {
        auto waiting = std::make_shared<AfterStart>(
            AfterStart{svc, std::move(type), std::move(payload), timeout, std::move(handler)});
        if (svc->first_start().after_start([waiting] { waiting->send(); })) return;
        // No engine is coming: the request goes on as it stood (and fails).
        return send_now(std::move(waiting->svc), std::move(waiting->type),
                        std::move(waiting->payload), timeout, std::move(waiting->handler));
    }
    send_now(std::move(svc), std::move(type), std::move(payload), timeout, std::move(handler));
}

Task<EngineReply> send_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                                      std::optional<ordered_json> payload,
                                      std::optional<std::chrono::milliseconds> timeout) {
    return async_engine_request(std::move(svc), std::move(type), std::move(payload), timeout,
                                asio::use_awaitable);
}

}  // namespace nuvak
