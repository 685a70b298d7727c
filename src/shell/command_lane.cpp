#include "shell/command_lane.hpp"

#include <cerrno>
#include <exception>
#include <string_view>

#include "core/log.hpp"

namespace nuvak::shell {

namespace {
constexpr std::string_view kLog = "nuvak_lib::shell";
}  // namespace

CommandLane::CommandLane() {
    sem_init(&ready_, 0, 0);
    thread_ = std::thread([this] { run(); });
}

CommandLane::~CommandLane() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    sem_post(&ready_);
    thread_.join();
    sem_destroy(&ready_);
}

void CommandLane::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    sem_post(&ready_);
}

void CommandLane::run() {
    for (;;) {
        while (sem_wait(&ready_) != 0 && errno == EINTR) {
        }
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                if (stopping_) return;  // nothing left to run
                continue;
            }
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
