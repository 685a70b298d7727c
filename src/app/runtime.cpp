/*
 * Runs coroutine tasks on one io_context shared by worker threads, which a work guard keeps in
 * run() while idle; escaping exceptions are logged under the task's name. shutdown releases the
 * guard, stops and joins the workers, then stops and joins the blocking pool.
 */
#include "app/runtime.hpp"

#include <exception>

#include "app/log.hpp"

namespace nuvak {

namespace {
constexpr std::string_view kLog = "nuvak_lib::runtime";
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(io_.get_executor()), blocking_pool_(blocking_threads) {
    if (workers == 0) workers = 2;
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task, std::string_view what) {
    // The name is copied because the caller's view may be gone when the task ends.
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

void Runtime::shutdown() {
    // Empty after a first shutdown, so the destructor's later call does nothing.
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
