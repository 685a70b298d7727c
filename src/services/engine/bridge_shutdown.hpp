// What the engine bridge keeps of a runtime outside the runtime's own operations: requests
// waiting in a bridge's table, the input's descriptor watched for room, and the stdout readers'
// threads, which hand replies and reaping to the runtime. The runtime ends them when its context
// shuts down, while the context can still run their clean-up (a waiting coroutine's frame is
// unwound through its executor), even when the bridge outlives it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime.hpp"

namespace nuvak {

namespace process {
class LineThread;
}
class EngineStdin;
struct PendingTable;

class BridgeShutdown : public asio::execution_context::service {
  public:
    static inline asio::execution_context::id id;

    explicit BridgeShutdown(asio::execution_context& context);
    // The service of the context `ex` belongs to.
    static BridgeShutdown& of(const asio::any_io_executor& ex);

    void watch(std::weak_ptr<EngineStdin> input);
    void watch(std::weak_ptr<PendingTable> table);
    // Kept until it has finished, or stopped and joined when the runtime ends.
    void watch(std::shared_ptr<process::LineThread> reader);

  private:
    void shutdown() override;

    std::mutex mutex_;
    std::vector<std::weak_ptr<EngineStdin>> inputs_;
    std::vector<std::weak_ptr<PendingTable>> tables_;
    std::vector<std::shared_ptr<process::LineThread>> readers_;
};

}  // namespace nuvak
