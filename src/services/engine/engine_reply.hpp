// A request's way back to its caller. A request waits in its bridge's table until one thing
// finishes it; its caller's completion then runs on the caller's own executor. The stdout reader
// hands the completions of the replies it took from one read to the runtime together, and reads
// on; it handles no event and no end of output until those have run. Nothing else is woken.
#pragma once

#include <atomic>
#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "services/engine/engine_protocol.hpp"
#include "services/engine/engine_stdin.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace nuvak {

// What a request ends with: the reply's payload, or why there is none.
using EngineReply = std::expected<ordered_json, SidecarError>;
using EngineReplyHandler = asio::any_completion_handler<void(EngineReply)>;

class PendingReply;

// The replies one stdout reader handed to their callers' executors whose completion has not run
// yet. The reader waits for them before it handles an event or the end of the output, so that a
// task sees its reply before whatever the engine told after it (a run learns its id before the
// run's events).
class ReplyTurns {
  public:
    // Held by a handed-over completion until it has run, or was dropped unrun.
    class Turn {
      public:
        explicit Turn(std::shared_ptr<ReplyTurns> turns);
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

      private:
        std::shared_ptr<ReplyTurns> turns_;
    };

    // Returns once every turn given out has ended, or once stopped.
    void wait();
    // Ends every wait, now and later: the reader is stopping.
    void stop();

  private:
    static constexpr std::uint32_t kStopped = 1u << 31;
    std::atomic<std::uint32_t> state_{0};  // turns out, and kStopped
};

// A caller's completion: its handler and what the request ended with.
struct ReplyDelivery {
    EngineReplyHandler handler;
    EngineReply result;

    void operator()();
};

// The callers' completions of the replies the stdout reader took, handed to the runtime in
// order. Each hand-over wakes a runtime thread only when none is on its way to them already:
// replies that come while it wakes go with it, rather than each waking a thread of its own. Each
// completion runs on its caller's executor and holds a turn of the reader's ReplyTurns until it
// has run.
class ReplyBatch {
  public:
    ReplyBatch(asio::any_io_executor runtime, std::shared_ptr<ReplyTurns> turns);

    // On the reader's thread: gathered until the next hand-over.
    void add(asio::any_completion_executor caller, ReplyDelivery delivery);
    // Hands what was gathered to the runtime; nothing when nothing was.
    void hand_over();

  private:
    struct Item {
        asio::any_completion_executor caller;
        ReplyDelivery delivery;
        ReplyTurns::Turn turn;
    };
    // What the runtime takes, shared with the handler that takes it.
    struct Handed {
        std::mutex mutex;
        std::vector<Item> items;
        bool scheduled = false;  // a handler that will take them is on its way
    };
    static void run_handed(asio::any_io_executor runtime, std::shared_ptr<Handed> handed);

    asio::any_io_executor runtime_;
    std::shared_ptr<ReplyTurns> turns_;
    std::vector<Item> items_;
    std::shared_ptr<Handed> handed_ = std::make_shared<Handed>();
};

struct PendingRequest {
    std::uint64_t generation = 0;  // of the engine that was running when it was asked
    std::shared_ptr<PendingReply> reply;
};

// The requests waiting for a reply, by id.
struct PendingTable : Guarded<std::map<std::string, PendingRequest>> {};

// One request waiting for its reply. Whichever comes first finishes it, once: its reply, the end
// of its engine's output, a failed write of its line, its time-out, or its caller's
// cancellation. A request finished any other way than by its reply leaves the table and takes
// its line back from the writer itself.
class PendingReply final : public ReplyWaiter, public std::enable_shared_from_this<PendingReply> {
  public:
    using Clock = std::chrono::steady_clock;

    // `runtime`: where time-outs run and failed writes are reported; also the caller's executor
    // when its handler names none.
    PendingReply(std::string type, EngineReplyHandler handler, asio::any_io_executor runtime,
                 std::weak_ptr<PendingTable> table);
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    const std::string& id() const { return id_; }
    const std::string& type() const { return type_; }

    // Set up by the request before its line is queued: the caller's cancellation, the time-out
    // (counted from the call, so a line that waits behind an engine that stopped reading uses
    // up the same time as a reply that does not come), and the writer holding the line.
    void watch_cancellation();
    void start_timer(std::chrono::milliseconds timeout);
    void queued_on(const std::shared_ptr<EngineStdin>& writer);

    // Its reply line came (already out of the table): an "error" reply ends it with the
    // engine's error. The caller's completion joins `batch`, or without one is posted.
    void answer(SidecarMessage message, ReplyBatch* batch = nullptr);
    // Its engine's output ended (already out of the table): the caller's completion is posted.
    void end(SidecarError error);
    // Ends it before its line went out (not running, unwritable line).
    void fail(SidecarError error);
    // The line could not be written: the request ends on the runtime, with the OS error.
    void write_failed(boost::system::error_code ec) override;
    // The runtime is ending: the caller is never completed, its handler and timer go now.
    void abandon();
    // Whether it runs on the context that `ex` belongs to.
    bool runs_on(const asio::execution_context& context) const;

  private:
    bool claim() { return !done_.exchange(true, std::memory_order_acq_rel); }
    void time_out();
    void cancel();
    void leave();  // out of the table, its line taken back
    // Runs the caller's completion: in `batch` when given, else here when its executor allows
    // it and `may_run_here`, else posted to it.
    void complete(EngineReply result, bool may_run_here, ReplyBatch* batch = nullptr);

    const std::string id_;
    const std::string type_;
    const Clock::time_point start_ = Clock::now();
    const asio::any_io_executor runtime_;
    const std::weak_ptr<PendingTable> table_;
    std::atomic<bool> done_{false};
    // Whether it was given a time-out. One without waits on something the engine does not
    // bound (the doctor at the hospital's login page, a run of its length).
    std::atomic<bool> bounded_{false};
    // Taken by whoever finishes the request: only after it claimed the request.
    EngineReplyHandler handler_;
    asio::any_completion_executor caller_;  // with work counted until the completion runs
    // The timer and writer, which the request's start and its end may touch at once.
    std::mutex mutex_;
    std::unique_ptr<asio::steady_timer> timer_;
    std::weak_ptr<EngineStdin> writer_;
};

}  // namespace nuvak
