/*
 * Runs tasks on worker threads that call `io_.run()`, and runs blocking work on a separate pool.
 * `shutdown` stops and joins both. `AsyncMutex` is built on a one-slot channel: a value in the
 * slot means the lock is held, sending takes it and receiving frees it.
 */
#include "core/runtime.hpp"

#include <boost/asio/system_executor.hpp>
#include <exception>
#include <future>

#include "core/log.hpp"

namespace nuvak {

namespace {
constexpr std::string_view kLog = "nuvak_lib::runtime";
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(io_.get_executor()), blocking_pool_(blocking_threads) {
    if (workers == 0) workers = 2;
    // The work guard keeps `run()` from returning while the queue is empty, so these threads live
    // until `shutdown`.
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(Task<void> task, std::string_view what) {
    // The name is copied into the handler, because the caller's view may be gone when the task
    // ends.
    asio::co_spawn(io_, std::move(task), [name = std::string(what)](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::error(kLog, "[runtime] {} beklenmedik hatayla bitti: {}", name, ex.what());
        } catch (...) {
            log::error(kLog, "[runtime] {} beklenmedik hatayla bitti", name);
        }
    });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

AsyncMutex::AsyncMutex(asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

AsyncMutex::AsyncMutex() : AsyncMutex(asio::system_executor()) {}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    // With capacity one, this send completes at once on an empty slot; otherwise it suspends in
    // the channel's queue.
    co_await slot_.async_send(std::error_code{}, asio::use_awaitable);
    co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
    if (slot_.try_send(std::error_code{})) return Guard(this);
    return Guard();
}

bool AsyncMutex::is_locked() const {
    return slot_.ready();
}

void AsyncMutex::unlock() {
    // Emptying the slot lets the first waiting sender in.
    (void)slot_.try_receive([](std::error_code) {});
}

void Runtime::drain(Lane which) {
    std::promise<void> done;
    auto drained = done.get_future();
    // `done` lives on this frame; `wait` keeps it alive until the lane has run every earlier job
    // and then this one.
    asio::post(lane(which), [&done] { done.set_value(); });
    drained.wait();
}

void Runtime::shutdown() {
    // Threads are cleared below, so the destructor's second call returns here.
    if (threads_.empty()) return;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    blocking_pool_.stop();
    blocking_pool_.join();
}

}  // namespace nuvak
