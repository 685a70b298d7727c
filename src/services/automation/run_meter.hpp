// What an automation run tells the usage meter. The cloud layer's usage tracker implements it; a
// run reaches it through this port, so the automation layer never includes the cloud layer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nuvak {

class RunMeter {
  public:
    using Time = std::chrono::system_clock::time_point;
    virtual ~RunMeter() = default;

    // The run this program has just asked the engine for, under its own id.
    virtual void register_run_request(std::string_view run_id, Time start,
                                      std::optional<std::string> reported_id,
                                      std::string_view automation_id,
                                      std::optional<std::string> user_id) = 0;
    // A run the engine took under an id of its own.
    virtual void register_run_start(std::string_view run_id, Time start,
                                    std::optional<std::string> reported_id,
                                    std::string_view automation_id,
                                    std::optional<std::string> user_id) = 0;
    virtual void end_run_request(std::string_view run_id) = 0;
    virtual void forget_pending_run(std::string_view run_id) = 0;
};

}  // namespace nuvak
