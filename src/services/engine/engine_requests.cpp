// Requests: one line out, the reply routed back by its id.
#include <boost/asio/system_executor.hpp>
#include <condition_variable>

#include "services/engine/bridge_shutdown.hpp"
#include "services/engine/line_thread.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

namespace {

// What a thread waiting on a request's future waits for.
struct FutureWait {
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> done{false};
    std::optional<EngineReply> result;  // none: the request was dropped unanswered
    std::weak_ptr<process::LineThread> reader;
    std::weak_ptr<PendingTable> table;

    void finish(std::optional<EngineReply> outcome) {
        {
            std::lock_guard l(mutex);
            result = std::move(outcome);
            done.store(true, std::memory_order_release);
        }
        finished.notify_all();
        if (auto r = reader.lock()) r->wake_waiters();
    }

    EngineReply get() {
        if (auto r = reader.lock())
            r->wait_reading([this] { return done.load(std::memory_order_acquire); },
                            [this] {
                                // Whether this request is the only one awaiting a reply.
                                auto t = table.lock();
                                if (!t) return true;
                                std::lock_guard l(t->mutex);
                                return t->value.size() <= 1;
                            });
        std::unique_lock l(mutex);
        finished.wait(l, [this] { return done.load(); });
        if (!result) throw std::future_error(std::future_errc::broken_promise);
        return std::move(*result);
    }
};

// Finishes a FutureWait where the request ends, as a promise is set. Dropped without being called
// (the runtime ended first), it ends the wait without a result, as a dropped promise does.
class FutureReplyHandler {
  public:
    using executor_type = asio::system_executor;

    explicit FutureReplyHandler(std::shared_ptr<FutureWait> wait) : wait_(std::move(wait)) {}
    FutureReplyHandler(FutureReplyHandler&&) noexcept = default;
    FutureReplyHandler& operator=(FutureReplyHandler&&) = delete;
    ~FutureReplyHandler() {
        if (wait_) wait_->finish(std::nullopt);
    }

    executor_type get_executor() const noexcept { return {}; }
    void operator()(EngineReply reply) {
        auto wait = std::move(wait_);
        wait->finish(std::move(reply));
    }

  private:
    std::shared_ptr<FutureWait> wait_;
};

}  // namespace

void start_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                          std::optional<ordered_json> payload,
                          std::optional<std::chrono::milliseconds> timeout,
                          EngineReplyHandler handler) {
    std::shared_ptr<EngineStdin> input;
    {
        std::lock_guard l(svc->stdin_slot_->mutex);
        input = svc->stdin_slot_->value;
    }
    auto runtime = input ? input->executor() : asio::any_io_executor(asio::system_executor());
    auto reply = std::make_shared<PendingReply>(std::move(type), std::move(handler),
                                                std::move(runtime), svc->pending_);
    bool registered = false;
    {
        std::lock_guard l(svc->pending_->mutex);
        if (!svc->exited_->load()) {
            svc->pending_->value[reply->id()] =
                PendingRequest{svc->engine_generation_->load(), reply};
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

namespace nuvak {

std::future<EngineReply> engine_request_future(std::shared_ptr<SidecarService> svc,
                                               std::string type,
                                               std::optional<ordered_json> payload,
                                               std::optional<std::chrono::milliseconds> timeout) {
    auto wait = std::make_shared<FutureWait>();
    {
        std::lock_guard l(svc->reader_slot_->mutex);
        wait->reader = svc->reader_slot_->value;
    }
    wait->table = svc->pending_;
    start_engine_request(std::move(svc), std::move(type), std::move(payload), timeout,
                         EngineReplyHandler(FutureReplyHandler(wait)));
    return std::async(std::launch::deferred, [wait] { return wait->get(); });
}

}  // namespace nuvak
