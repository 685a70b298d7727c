// Registration functions of the command families; app/command_table.cpp calls them in order.
#pragma once

namespace nuvak {

class CommandRegistry;

void register_file_commands(CommandRegistry& r);  // file_exists, open_path, write_text_file

}  // namespace nuvak
