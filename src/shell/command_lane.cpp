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

bool CommandLane::post(std::function<void()> fn) {
    bool idle;
    {
        std::lock_guard lock(mutex_);
        idle = unfinished_++ == 0;
        queue_.push_back(std::move(fn));
    }
    sem_post(&ready_);
    return idle;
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
        std::lock_guard lock(mutex_);
        --unfinished_;
    }
}

bool AnswerSlot::offer(std::string& text) {
    text_ = std::move(text);
    int waiting = kWaiting;
    if (state_.compare_exchange_strong(waiting, kAnswered, std::memory_order_acq_rel)) return true;
    // Not waited for (any more): the text was never the main thread's to read.
    text = std::move(text_);
    return false;
}

void AnswerSlot::left_lane() {
    int waiting = kWaiting;
    state_.compare_exchange_strong(waiting, kLeft, std::memory_order_acq_rel);
}

std::optional<std::string> AnswerSlot::wait(std::chrono::nanoseconds limit) {
    // A spin, not a sleep: waking a sleeping thread costs what waiting here saves.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int state = state_.load(std::memory_order_acquire);
        if (state == kAnswered) return std::move(text_);
        if (state == kLeft) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) {
            if (state_.compare_exchange_strong(state, kGivenUp, std::memory_order_acq_rel))
                return std::nullopt;
            continue;  // answered or left meanwhile
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace nuvak::shell
