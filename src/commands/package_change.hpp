// The one way the package commands tell the engine that the set of packages changed.
#pragma once

#include <string>

#include "core/dispatcher.hpp"

namespace nuvak {

// Runs after a completed install or removal; its outcome does not change the command's answer.
Task<void> after_package_change(StateContext ctx, std::string automation_id);

}  // namespace nuvak
