// Requests: one line out, the reply routed back by its id.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "services/engine/sidecar.hpp"
#include "util/fs.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::sidecar";

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
    auto d = Clock::now() - since;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Logs show only the start of a request id.
std::string_view short_id(std::string_view id) {
    return id.substr(0, 8);
}

}  // namespace

namespace {

// Removes a request's own entry unless the reply router or the end-of-output cleanup already
// did; also runs when the waiting task is destroyed, so abandoned requests cannot pile up.
class PendingEntry {
  public:
    PendingEntry(std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending,
                 std::string id, std::shared_ptr<ReplyChannel> reply)
        : pending_(std::move(pending)), id_(std::move(id)), reply_(std::move(reply)) {}
    ~PendingEntry() { remove(); }
    PendingEntry(const PendingEntry&) = delete;
    PendingEntry& operator=(const PendingEntry&) = delete;

    // The line is taken back from the writer when it has not gone out yet.
    void queued_on(std::shared_ptr<EngineStdin> writer) { writer_ = std::move(writer); }

    void remove() {
        if (writer_) std::exchange(writer_, nullptr)->withdraw(reply_.get());
        std::lock_guard l(pending_->mutex);
        auto it = pending_->value.find(id_);
        if (it != pending_->value.end() && it->second.reply == reply_) pending_->value.erase(it);
    }

  private:
    std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending_;
    std::string id_;
    std::shared_ptr<ReplyChannel> reply_;
    std::shared_ptr<EngineStdin> writer_;
};

bool channel_ended(const boost::system::error_code& ec) {
    return ec == asio::experimental::error::channel_closed ||
           ec == asio::experimental::error::channel_cancelled;
}

}  // namespace

Task<std::expected<ordered_json, SidecarError>> send_engine_request(
    std::shared_ptr<SidecarService> svc, std::string type, std::optional<ordered_json> payload,
    std::optional<std::chrono::milliseconds> timeout) {
    using namespace asio::experimental::awaitable_operators;
    const std::string id = new_request_id();
    const auto start = Clock::now();
    auto ex = co_await asio::this_coro::executor;
    auto reply = std::make_shared<ReplyChannel>(ex, 1);

    {
        std::lock_guard l(svc->pending_->mutex);
        if (svc->exited_->load()) co_return std::unexpected(SidecarError::not_running());
        svc->pending_->value[id] = PendingRequest{svc->engine_generation_->load(), reply};
    }
    PendingEntry entry(svc->pending_, id, reply);

    auto line = build_request_line(id, type, payload);
    if (!line) co_return std::unexpected(SidecarError::send_failed(line.error()));

    std::shared_ptr<EngineStdin> input;
    {
        std::lock_guard l(svc->stdin_slot_->mutex);
        input = svc->stdin_slot_->value;
    }
    if (!input) co_return std::unexpected(SidecarError::not_running());
    // The writer keeps lines whole and in order; the lock above is never held while writing.
    if (auto queued = input->enqueue(std::move(*line), reply); !queued)
        co_return std::unexpected(SidecarError::send_failed(queued.error()));
    entry.queued_on(std::move(input));

    boost::system::error_code ec;
    SidecarMessage message;
    if (timeout) {
        // Counted from the call: a line that waits behind an engine that stopped reading uses
        // up the same time as a reply that does not come.
        asio::steady_timer timer(ex, start + *timeout);
        auto r = co_await (reply->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (r.index() == 1) {
            entry.remove();
            auto ms = elapsed_ms(start);
            log::warn(kLog, "request timeout: type={} id={} elapsed={}ms", type, short_id(id), ms);
            co_return std::unexpected(SidecarError::timeout(type, ms));
        }
        std::tie(ec, message) = std::move(std::get<0>(r));
    } else {
        std::tie(ec, message) = co_await reply->async_receive(asio::as_tuple(asio::use_awaitable));
    }
    if (ec) {
        if (channel_ended(ec)) co_return std::unexpected(SidecarError::channel_closed());
        co_return std::unexpected(SidecarError::send_failed(util::os_error_text(ec.value())));
    }

    auto ms = elapsed_ms(start);
    if (message.type == "error") {
        auto err = ErrorPayload::from_json(message.payload);
        log::warn(kLog, "request failed: type={} id={} code={} elapsed={}ms", type, short_id(id),
                  err.code, ms);
        co_return std::unexpected(
            SidecarError::remote(std::move(err.code), std::move(err.message)));
    }
    if (ms > 2000)
        log::info(kLog, "slow request: type={} id={} elapsed={}ms", type, short_id(id), ms);
    co_return std::move(message.payload);
}

}  // namespace nuvak
