// The async runtime: an Asio io_context run by a small thread pool for tasks, and a separate pool
// for blocking calls (keychain, libcurl, Argon2, large disk work), which never run on the task
// threads.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvak {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
public:
    // workers == 0: two task threads (enough for the handful of long-lived tasks and commands).
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts a task; an exception escaping it is logged, never lost silently.
    void spawn(Task<void> task, std::string_view what = "task");

    // Runs a blocking function on the blocking pool and resumes the caller on its own executor.
    template <class F>
    auto blocking(F f) -> Task<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        co_return co_await asio::co_spawn(
            blocking_pool_.get_executor(),
            [f = std::move(f)]() mutable -> Task<R> { co_return f(); }, asio::use_awaitable);
    }

    // Stops the task threads and joins them (also done by the destructor).
    void shutdown();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_pool_;
    std::vector<std::thread> threads_;
};

}  // namespace nuvak
