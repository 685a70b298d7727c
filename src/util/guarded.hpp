// A value behind its own mutex, reached only while the mutex is held: `lock()` answers a handle
// that holds it for as long as the handle lives, and there is no other way to the value.
//
//   Guarded<std::map<std::string, int>> counts;
//   ++(*counts.lock())["a"];                  // one statement, one hold
//   { auto held = counts.lock(); held->erase("b"); held->emplace("c", 1); }
#pragma once

#include <mutex>
#include <utility>

namespace nuvak {

template <class T>
class Guarded {
  public:
    class Held {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Guarded;
        Held(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Held lock() { return Held(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace nuvak
