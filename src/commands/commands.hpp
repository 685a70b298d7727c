// Registration functions of the command families; app/command_table.cpp calls them in order.
#pragma once

namespace nuvak {

// A forward declaration is enough because every function here takes the registry by reference.
class CommandRegistry;

void register_file_commands(CommandRegistry& registry);  // file_exists, open_path, write_text_file
// Registers config_get, which answers null while no settings are loaded, and config_set, which
// fails until they are.
void register_config_commands(CommandRegistry& registry);
void register_storage_commands(CommandRegistry& registry);
// Passes the running program's connections (cloud_session::app_env) and the install secret to the
// overload in commands/cloud.hpp.
void register_cloud_commands(CommandRegistry& registry);
void register_frontend_log_commands(CommandRegistry& registry);
void register_crypto_commands(CommandRegistry& registry);
void register_engine_commands(CommandRegistry& registry);
// Registers six asynchronous commands, each sending one engine request.
void register_automation_commands(CommandRegistry& registry);
void register_package_commands(CommandRegistry& registry);
void register_marketplace_commands(CommandRegistry& registry);
void register_dev_lab_commands(CommandRegistry& registry);
void register_output_commands(CommandRegistry& registry);
void register_ledger_commands(CommandRegistry& registry);
void register_usage_commands(CommandRegistry& registry);
void register_hbys_commands(CommandRegistry& registry);  // HBYS accounts and session
void register_diagnostics_commands(CommandRegistry& registry);
void register_updater_commands(CommandRegistry& registry);
// Registers seven synchronous commands; each throws std::logic_error when AppState holds no alarm
// service.
void register_alarm_commands(CommandRegistry& registry);

}  // namespace nuvak
