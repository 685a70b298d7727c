#include "services/engine/engine_reply.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include "core/log.hpp"
#include "services/engine/bridge_shutdown.hpp"
#include "util/fs.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::sidecar";

std::uint64_t elapsed_ms(PendingReply::Clock::time_point since) {
    auto d = PendingReply::Clock::now() - since;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Logs show only the start of a request id.
std::string_view short_id(std::string_view id) {
    return id.substr(0, 8);
}

}  // namespace

ReplyTurns::Turn::Turn(std::shared_ptr<ReplyTurns> turns) : turns_(std::move(turns)) {
    turns_->state_.fetch_add(1, std::memory_order_relaxed);
}

ReplyTurns::Turn::~Turn() {
    if (!turns_) return;  // moved from
    // Release: what the completion did is seen by the reader once it sees the turn end.
    turns_->state_.fetch_sub(1, std::memory_order_release);
    turns_->state_.notify_one();
}

void ReplyTurns::wait() {
    for (auto s = state_.load(std::memory_order_acquire); s != 0 && !(s & kStopped);
         s = state_.load(std::memory_order_acquire))
        state_.wait(s, std::memory_order_acquire);
}

void ReplyTurns::stop() {
    state_.fetch_or(kStopped);
    state_.notify_all();
}

PendingReply::PendingReply(std::string type, EngineReplyHandler handler,
                           asio::any_io_executor runtime, std::weak_ptr<PendingTable> table)
    : id_(new_request_id()),
      type_(std::move(type)),
      runtime_(std::move(runtime)),
      table_(std::move(table)),
      handler_(std::move(handler)),
      caller_(asio::prefer(asio::get_associated_executor(handler_, runtime_),
                           asio::execution::outstanding_work.tracked)) {}

void PendingReply::watch_cancellation() {
    auto slot = asio::get_associated_cancellation_slot(handler_);
    if (!slot.is_connected()) return;
    slot.assign([weak = weak_from_this()](asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel();
    });
}

void PendingReply::start_timer(std::chrono::milliseconds timeout) {
    std::lock_guard l(mutex_);
    if (done_.load()) return;
    timer_ = std::make_unique<asio::steady_timer>(runtime_, start_ + timeout);
    timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->time_out();
    });
}

void PendingReply::queued_on(const std::shared_ptr<EngineStdin>& writer) {
    std::lock_guard l(mutex_);
    writer_ = writer;
}

void PendingReply::answer(SidecarMessage message, bool may_run_here,
                          const std::shared_ptr<ReplyTurns>& turns) {
    if (!claim()) return;
    auto ms = elapsed_ms(start_);
    if (message.type == "error") {
        auto err = ErrorPayload::from_json(message.payload);
        log::warn(kLog, "request failed: type={} id={} code={} elapsed={}ms", type_, short_id(id_),
                  err.code, ms);
        return complete(
            std::unexpected(SidecarError::remote(std::move(err.code), std::move(err.message))),
            may_run_here, turns);
    }
    if (ms > 2000)
        log::info(kLog, "slow request: type={} id={} elapsed={}ms", type_, short_id(id_), ms);
    complete(std::move(message.payload), may_run_here, turns);
}

void PendingReply::end(SidecarError error) {
    if (!claim()) return;
    complete(std::unexpected(std::move(error)), false);
}

void PendingReply::fail(SidecarError error) {
    if (!claim()) return;
    leave();
    complete(std::unexpected(std::move(error)), false);
}

void PendingReply::write_failed(boost::system::error_code ec) {
    if (!claim()) return;
    // The writer's lock is held here; leaving the table takes another lock.
    asio::post(runtime_, [self = shared_from_this(), ec] {
        self->leave();
        self->complete(std::unexpected(SidecarError::send_failed(util::os_error_text(ec.value()))),
                       true);
    });
}

void PendingReply::time_out() {
    if (!claim()) return;
    leave();
    auto ms = elapsed_ms(start_);
    log::warn(kLog, "request timeout: type={} id={} elapsed={}ms", type_, short_id(id_), ms);
    complete(std::unexpected(SidecarError::timeout(type_, ms)), true);
}

void PendingReply::cancel() {
    if (!claim()) return;
    leave();
    // What a cancelled wait has always ended with.
    complete(std::unexpected(SidecarError::send_failed(util::os_error_text(ECANCELED))), false);
}

void PendingReply::abandon() {
    if (!claim()) return;
    std::unique_ptr<asio::steady_timer> timer;
    {
        std::lock_guard l(mutex_);
        timer = std::move(timer_);
    }
    auto handler = std::move(handler_);
    auto caller = std::move(caller_);
}

bool PendingReply::runs_on(const asio::execution_context& context) const {
    return &asio::query(runtime_, asio::execution::context) == &context;
}

void PendingReply::leave() {
    std::shared_ptr<EngineStdin> writer;
    {
        std::lock_guard l(mutex_);
        writer = writer_.lock();
    }
    if (writer) writer->withdraw(this);
    if (auto table = table_.lock()) {
        std::lock_guard l(table->mutex);
        auto it = table->value.find(id_);
        if (it != table->value.end() && it->second.reply.get() == this) table->value.erase(it);
    }
}

void PendingReply::complete(EngineReply result, bool may_run_here,
                            const std::shared_ptr<ReplyTurns>& turns) {
    {
        std::lock_guard l(mutex_);
        if (timer_) timer_->cancel();
        writer_.reset();
    }
    auto caller = std::move(caller_);
    auto run = [handler = std::move(handler_), result = std::move(result)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        std::move(handler)(std::move(result));
    };
    if (may_run_here && turns)
        return asio::dispatch(
            caller, [run = std::move(run), turn = ReplyTurns::Turn(turns)]() mutable { run(); });
    if (may_run_here) return asio::dispatch(caller, std::move(run));
    // The caller's executor may be any kind, which cannot be told never to run the completion
    // here: the runtime is, and hands it on.
    asio::post(runtime_, [caller = std::move(caller), run = std::move(run)]() mutable {
        asio::dispatch(caller, std::move(run));
    });
}

}  // namespace nuvak
