// The automation runs open in the engine, counted on the engine's side: the run command raises
// the count for a run's life, and the consultation poll defers while it is above zero.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace nuvak {

class RunningAutomations {
  public:
    // One unit of the count, given back on every way out of the run that holds it.
    class Mark {
      public:
        Mark() = default;
        explicit Mark(std::shared_ptr<RunningAutomations> counter);
        ~Mark();
        Mark(Mark&& other) noexcept = default;
        Mark& operator=(Mark&&) = delete;
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

      private:
        std::shared_ptr<RunningAutomations> counter_;
    };

    // The count never goes below zero, so an unpaired end cannot make it wrap to "always
    // running".
    void started();
    void finished();
    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

  private:
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace nuvak
