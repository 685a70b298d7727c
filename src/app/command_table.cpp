// Every command family registers its commands here, in the order of the command table; beside it,
// what each kind of window may call.
#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "core/dispatcher.hpp"
#include "core/events.hpp"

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

// Each kind lists what its screens use today. The companion windows render data taken from the
// hospital system, so none of them reaches keys, users, other files or paths unless one of its
// screens needs that one command: the report window's export writes the file the doctor chose
// in the save dialog, asks whether it exists and opens it.
const WindowTable& window_table() {
    static const WindowTable table({
        // Every screen of the program lives in the main window.
        {.name = "main", .label_patterns = {"main"}, .everything = true},
        // The run report (RunReportViewer): the run's records, the doctor's notes, the export.
        {.name = "report",
         .label_patterns = {"report-*"},
         .commands = {"run_read_meta", "run_read_patient_ids", "index_read", "patient_read_visit",
                      "patient_read_meta", "verification_read", "note_read", "note_write",
                      "file_exists", "write_text_file", "open_path", "frontend_log_batch"},
         .listens = {std::string(event::kCloseRequested)}},
        // The capture preview (CapturePreviewWindow): the capture from the engine, the
        // confirmation the opening dialog waits for.
        {.name = "capture preview",
         .label_patterns = {"capture-preview-*"},
         .commands = {"sidecar_request", "frontend_log_batch"},
         .emits = {std::string(event::kCapturePreviewConfirmed)}},
        // The HBYS companion (AuthPanelWindow): manual login and guided capture.
        {.name = "HBYS companion",
         .label_patterns = {"auth-panel-*"},
         .commands = {"auth_authorize", "sidecar_request", "frontend_log_batch"},
         .listens = {std::string(event::kSidecarSessionStatus),
                     std::string(event::kSidecarCaptureStatus)}},
    });
    return table;
}

}  // namespace nuvak
