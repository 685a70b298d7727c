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

// Answers a healthy run meets in its course: the hospital ends its sessions on its own clock.
// Their callers act on them; only an unexpected failure is a warning.
bool expected_failure(std::string_view code) {
    return code == "AUTH_SESSION_LOST";
}

std::uint64_t elapsed_ms(PendingReply::Clock::time_point since) {
    auto d = PendingReply::Clock::now() - since;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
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
    bounded_.store(true, std::memory_order_relaxed);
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

void PendingReply::answer(SidecarMessage message, ReplyBatch* batch) {
    if (!claim()) return;
    auto ms = elapsed_ms(start_);
    if (message.type == "error") {
        auto err = ErrorPayload::from_json(message.payload);
        log::write(expected_failure(err.code) ? log::Level::Info : log::Level::Warn, kLog,
                   "request failed: type={} id={} code={} elapsed={}ms", type_, id_, err.code, ms);
        return complete(
            std::unexpected(SidecarError::remote(std::move(err.code), std::move(err.message))),
            false, batch);
    }
    // The time of a request without a time-out is the doctor's or the run's, not the engine's:
    // kept for debugging only.
    if (ms > 2000)
        log::write(bounded_.load(std::memory_order_relaxed) ? log::Level::Info : log::Level::Debug,
                   kLog, "slow request: type={} id={} elapsed={}ms", type_, id_, ms);
    complete(std::move(message.payload), false, batch);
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
    log::warn(kLog, "request timeout: type={} id={} elapsed={}ms", type_, id_, ms);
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
        auto l = table->lock();
        auto it = l->find(id_);
        if (it != l->end() && it->second.reply.get() == this) l->erase(it);
    }
}

void PendingReply::complete(EngineReply result, bool may_run_here, ReplyBatch* batch) {
    {
        std::lock_guard l(mutex_);
        if (timer_) timer_->cancel();
        writer_.reset();
    }
    auto caller = std::move(caller_);
    ReplyDelivery delivery{std::move(handler_), std::move(result)};
    if (batch) return batch->add(std::move(caller), std::move(delivery));
    if (may_run_here) return asio::dispatch(caller, std::move(delivery));
    // The caller's executor may be any kind, which cannot be told never to run the completion
    // here: the runtime is, and hands it on.
    asio::post(runtime_, [caller = std::move(caller), delivery = std::move(delivery)]() mutable {
        asio::dispatch(caller, std::move(delivery));
    });
}

void ReplyDelivery::operator()() {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::move(handler)(std::move(result));
}

ReplyBatch::ReplyBatch(asio::any_io_executor runtime, std::shared_ptr<ReplyTurns> turns)
    : runtime_(std::move(runtime)), turns_(std::move(turns)) {}

void ReplyBatch::add(asio::any_completion_executor caller, ReplyDelivery delivery) {
    items_.push_back(Item{std::move(caller), std::move(delivery), ReplyTurns::Turn(turns_)});
}

void ReplyBatch::hand_over() {
    if (items_.empty()) return;
    {
        std::lock_guard l(handed_->mutex);
        if (handed_->items.empty()) {
            handed_->items.swap(items_);
        } else {
            for (auto& item : items_) handed_->items.push_back(std::move(item));
            items_.clear();
        }
        if (std::exchange(handed_->scheduled, true)) return;
    }
    asio::post(runtime_, [runtime = runtime_, handed = handed_] { run_handed(runtime, handed); });
}

void ReplyBatch::run_handed(asio::any_io_executor runtime, std::shared_ptr<Handed> handed) {
    std::vector<Item> items;
    {
        std::lock_guard l(handed->mutex);
        items.swap(handed->items);
    }
    // A task's completion runs right here (its executor is this runtime's); any other caller's
    // goes on to its own executor, its turn with it.
    for (auto& item : items)
        asio::dispatch(item.caller, [delivery = std::move(item.delivery),
                                     turn = std::move(item.turn)]() mutable { delivery(); });
    {
        std::lock_guard l(handed->mutex);
        if (handed->items.empty()) {
            handed->scheduled = false;
            return;
        }
    }
    // Replies handed over meanwhile: after what else waits for the runtime, and in their order
    // (no other handler takes them while this one is scheduled).
    asio::defer(runtime, [runtime, handed] { run_handed(runtime, handed); });
}

}  // namespace nuvak
