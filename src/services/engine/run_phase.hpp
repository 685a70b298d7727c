// The phases in which the engine reports an automation run ended (an `automation.lifecycle`
// event's or a run's answer's `phase`): after one of them the run has no more events.
#pragma once

#include <string_view>

namespace nuvak {

inline bool is_terminal_phase(std::string_view phase) {
    return phase == "completed" || phase == "cancelled" || phase == "failed";
}

}  // namespace nuvak
