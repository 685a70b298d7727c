#include "shell/command_lane.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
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

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the state is slept on as a plain int");

// The main thread sleeps on the slot's state while it is kWaiting; whoever changes it wakes it.
void sleep_while(std::atomic<int>& state, int value, std::chrono::nanoseconds limit) {
    const auto ns = limit.count();
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                     static_cast<long>(ns % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAIT_PRIVATE, value, &timeout, nullptr,
            0);
}

void wake(std::atomic<int>& state) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

bool AnswerSlot::offer(std::string& text) {
    text_ = std::move(text);
    int waiting = kWaiting;
    if (state_.compare_exchange_strong(waiting, kAnswered)) {
        if (sleeping_.load()) wake(state_);
        return true;
    }
    // Not waited for (any more): the text was never the main thread's to read.
    text = std::move(text_);
    return false;
}

void AnswerSlot::left_lane() {
    int waiting = kWaiting;
    if (state_.compare_exchange_strong(waiting, kLeft) && sleeping_.load()) wake(state_);
}

std::optional<std::string> AnswerSlot::wait(std::chrono::nanoseconds limit) {
    // Asleep: the lane may need this very processor to run the call.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int state = state_.load();
        if (state == kAnswered) return std::move(text_);
        if (state == kLeft) return std::nullopt;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) {
            if (state_.compare_exchange_strong(state, kGivenUp)) return std::nullopt;
            continue;  // answered or left meanwhile
        }
        sleeping_.store(true);
        sleep_while(state_, kWaiting, left);
        sleeping_.store(false);
    }
}

}  // namespace nuvak::shell
