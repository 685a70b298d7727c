// A mutex with its value whose holder may fail: when an exception leaves a guarded scope, the
// mutex is marked, and every later acquisition logs a warning and goes on with the value as the
// failed holder left it. The mark is never cleared. Used only by the consultation service, whose
// store must keep serving the alarms after one failed update.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/log.hpp"

namespace nuvak::consultation {

inline constexpr std::string_view kLogTarget = "nuvak_lib::services::consultation";
inline constexpr std::string_view kPoisonedWarning =
    "[consultation] poisoned mutex kurtarıldı (önceki bir panik izi)";

template <class T>
class RecoveringMutex {
  public:
    class Guard {
      public:
        explicit Guard(RecoveringMutex& m)
            : m_(&m), lock_(m.mutex_), unwinding_at_start_(std::uncaught_exceptions()) {}
        Guard(Guard&& o) noexcept
            : m_(std::exchange(o.m_, nullptr)),
              lock_(std::move(o.lock_)),
              unwinding_at_start_(o.unwinding_at_start_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            // More exceptions in flight than when the guard was made: this scope is unwinding.
            if (m_ && std::uncaught_exceptions() > unwinding_at_start_)
                m_->poisoned_.store(true, std::memory_order_relaxed);
        }
        T& operator*() const { return m_->value_; }
        T* operator->() const { return &m_->value_; }

      private:
        RecoveringMutex* m_;
        std::unique_lock<std::mutex> lock_;
        int unwinding_at_start_;
    };

    RecoveringMutex() = default;
    explicit RecoveringMutex(T value) : value_(std::move(value)) {}

    Guard lock() {
        Guard g(*this);
        if (poisoned_.load(std::memory_order_relaxed))
            log::warn(kLogTarget, "{}", kPoisonedWarning);
        return g;
    }
    bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  private:
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> poisoned_{false};
};

// The service's one way to take its mutexes.
template <class T>
typename RecoveringMutex<T>::Guard lock_recovering(RecoveringMutex<T>& m) {
    return m.lock();
}

}  // namespace nuvak::consultation
