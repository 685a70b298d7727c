#include "shell/command_lane.hpp"

#include <exception>
#include <string_view>

#include "core/log.hpp"

namespace nuvak::shell {

namespace {
constexpr std::string_view kLog = "nuvak_lib::shell";
}  // namespace

CommandLane::CommandLane() : thread_([this] { run(); }) {}

CommandLane::~CommandLane() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CommandLane::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

void CommandLane::run() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // The dispatcher answers every call itself, also when a body throws; whatever still
        // escapes must not end the lane for the calls behind it.
        try {
            fn();
        } catch (const std::exception& e) {
            log::error(kLog, "[shell] sayfa çağrısı beklenmedik hatayla bitti: {}", e.what());
        } catch (...) {
            log::error(kLog, "[shell] sayfa çağrısı beklenmedik hatayla bitti");
        }
    }
}

}  // namespace nuvak::shell
