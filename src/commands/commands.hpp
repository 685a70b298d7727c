// Registration functions of the command families; app/command_table.cpp calls them in order.
#pragma once

namespace nuvak {

class CommandRegistry;

void register_engine_commands(CommandRegistry& registry);
void register_usage_commands(CommandRegistry& registry);

}  // namespace nuvak
