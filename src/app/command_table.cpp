// Every command family registers its commands here, in the order of the command table.
#include "app/dispatcher.hpp"
#include "commands/commands.hpp"
#include "commands/consultation.hpp"

namespace nuvak {

void register_all_commands(CommandRegistry& registry) {
    register_file_commands(registry);
    register_config_commands(registry);
    register_storage_commands(registry);
    register_cloud_commands(registry);
    register_frontend_log_commands(registry);
    register_crypto_commands(registry);
    register_engine_commands(registry);
    register_automation_commands(registry);
    register_package_commands(registry);
    register_marketplace_commands(registry);
    register_dev_lab_commands(registry);
    register_output_commands(registry);
    register_ledger_commands(registry);
    register_usage_commands(registry);
    register_hbys_commands(registry);
    register_consultation_commands(registry);
    register_diagnostics_commands(registry);
    register_updater_commands(registry);
    register_alarm_commands(registry);
}

}  // namespace nuvak
