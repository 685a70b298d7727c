// The async runtime: an Asio io_context run by a small thread pool for tasks, and a separate pool
// for blocking calls (keychain, libcurl, Argon2, large disk work), which never run on the task
// threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nuvak {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

// The runtime's serial lanes (Runtime::lane).
enum class Lane : std::uint8_t { storage, keychain };

class Runtime {
  public:
    // workers == 0: two task threads (enough for the handful of long-lived tasks and commands).
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    // The blocking pool, for work handed off without a task waiting for it (a file write).
    asio::any_io_executor blocking_executor() { return blocking_pool_.get_executor(); }

    // The serial lanes on the blocking pool: each runs one job at a time in the order posted, so
    // work that may wait there never holds the command lane or the task threads.
    //   storage   the doctor's files and the device key's deferred start-up steps: a large tree
    //             read, or a key the keychain alone holds, waits here;
    //   keychain  the keychain itself (saved passwords, keys kept there, the device key's late
    //             steps): a keychain that waits on its user or does not answer holds this lane
    //             only, and storage work goes on.
    using SerialLane = asio::strand<asio::thread_pool::executor_type>;
    SerialLane& lane(Lane which) { return which == Lane::storage ? storage_lane_ : keychain_lane_; }
    // Waits, from a thread that is not the pool's, until every job posted to the lane before the
    // call has run.
    void drain(Lane which);

    // Starts a task; an exception escaping it is logged, never lost silently.
    void spawn(Task<void> task, std::string_view what = "task");

    // Runs a blocking function on the blocking pool and resumes the caller on its own executor.
    // WORKAROUND(gcc12-coroutine): not a coroutine itself; the callable moves once onto the
    // heap and every coroutine below holds only a shared pointer to it.
    template <class F>
    auto blocking(F f) -> Task<std::invoke_result_t<F>> {
        return run_blocking(std::make_shared<F>(std::move(f)));
    }

    // The same on a serial lane: after every job posted there before it, one at a time.
    template <class F>
    auto on_lane(Lane which, F f) -> Task<std::invoke_result_t<F>> {
        return run_on_lane(lane(which), std::make_shared<F>(std::move(f)));
    }

    // Runs a task to its end from a thread that is not one of the runtime's own (a test, the
    // headless runner's main thread) and hands back its result or rethrows its exception.
    template <class T>
    T block_on(Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

    // Stops the task threads and joins them (also done by the destructor).
    void shutdown();

  private:
    template <class F>
    Task<std::invoke_result_t<F>> run_blocking(std::shared_ptr<F> fn) {
        // WORKAROUND(gcc12-coroutine): the coroutine lambda holds only a shared pointer.
        auto body = [fn]() -> Task<std::invoke_result_t<F>> { co_return (*fn)(); };
        auto op =
            asio::co_spawn(blocking_pool_.get_executor(), std::move(body), asio::use_awaitable);
        co_return co_await std::move(op);
    }

    template <class F>
    static Task<std::invoke_result_t<F>> run_on_lane(SerialLane& lane, std::shared_ptr<F> fn) {
        // WORKAROUND(gcc12-coroutine): the coroutine lambda holds only a shared pointer.
        auto body = [fn]() -> Task<std::invoke_result_t<F>> { co_return (*fn)(); };
        auto op = asio::co_spawn(lane, std::move(body), asio::use_awaitable);
        co_return co_await std::move(op);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_pool_;
    SerialLane storage_lane_{blocking_pool_.get_executor()};
    SerialLane keychain_lane_{blocking_pool_.get_executor()};
    std::vector<std::thread> threads_;
};

// Waits for the given time on the calling task's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// What with_timeout answers: for a task of T the value, or nothing when the time ran out; for a
// task without a value, whether it finished in time.
template <class T>
using Timed = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {
template <class T>
Task<Timed<T>> race_timer(Task<T> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto expired = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(task) || std::move(expired));
    if constexpr (std::is_void_v<T>) {
        co_return first.index() == 0;
    } else {
        if (first.index() == 0) co_return std::optional<T>(std::move(std::get<0>(first)));
        co_return std::nullopt;
    }
}
}  // namespace detail

// Runs `task` for at most `limit`; when the time runs out the task is cancelled (its pending
// operation completes with operation_aborted) and the answer is empty / false.
// WORKAROUND(gcc12-coroutine): not a coroutine itself, so a temporary task may be passed
// directly.
template <class T>
Task<Timed<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    return detail::race_timer<T>(std::move(task), limit);
}

// A lock for tasks: waiting for it suspends the task instead of blocking its thread, so it may
// be held across co_await. Waiters are served first come, first served; a waiting lock() can be
// cancelled (for example by with_timeout) and then throws operation_aborted.
class AsyncMutex {
  public:
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        bool owns_lock() const { return m_ != nullptr; }
        void release() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }

      private:
        AsyncMutex* m_ = nullptr;
    };

    explicit AsyncMutex(asio::any_io_executor ex);
    // Waiters resume on their own executors, so a lock that exists before any runtime (a member
    // of a service built at start-up) can use the system executor.
    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits until the lock is free and takes it.
    Task<Guard> lock();
    // Takes the lock when it is free; an empty guard otherwise.
    Guard try_lock();
    bool is_locked() const;

  private:
    void unlock();
    // One slot: a value in the channel means "held"; senders queue while it is full.
    mutable asio::experimental::concurrent_channel<void(std::error_code)> slot_;
};

}  // namespace nuvak
