// The consultation watch's commands: the list and its marks, one fetch, polling, night duty and
// the HBYS reachability check.
#pragma once

namespace nuvak {

class CommandRegistry;

void register_consultation_commands(CommandRegistry& registry);

}  // namespace nuvak
