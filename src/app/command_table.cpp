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
// in the save dialog, asks whether it exists and opens it, and only that file (and the notes
// beside it). The engine messages, window and dialog built-ins are traced from the screens the
// same way; a window opened for one capture or one account reaches only that one.
const WindowTable& window_table() {
    using To = BoundArgument::To;
    static const WindowTable table(
        {
            // Every screen of the program lives in the main window; it opens the run reports,
            // the capture preview of the request form and the HBYS companions.
            {.name = "main",
             .label_patterns = {"main"},
             .everything = true,
             .opens = {"report", "capture preview", "HBYS companion"}},
            // The run report (RunReportViewer): the run's records, the doctor's notes, the
            // export through the save dialog; it closes itself.
            {.name = "report",
             .label_patterns = {"report-*"},
             .commands = {"run_read_meta", "run_read_patient_ids", "index_read",
                          "patient_read_visit", "patient_read_meta", "verification_read",
                          "note_read", "note_write", "file_exists", "write_text_file", "open_path",
                          "frontend_log_batch"},
             .listens = {std::string(event::kCloseRequested)},
             .bound_arguments = {{"file_exists", "filePath", To::chosen_path},
                                 {"write_text_file", "filePath", To::chosen_path},
                                 {"open_path", "filePath", To::chosen_path}},
             .builtins = {"dialog.save", "window.close"}},
            // The capture preview (CapturePreviewWindow): its capture from the engine, written
            // back or discarded, the confirmation the opening dialog waits for; it closes itself.
            {.name = "capture preview",
             .label_patterns = {"capture-preview-*"},
             .commands = {"sidecar_request", "frontend_log_batch"},
             .emits = {std::string(event::kCapturePreviewConfirmed)},
             .engine_messages = {{"capture.read", "captureId"},
                                 {"capture.write", "captureId"},
                                 {"capture.discard", "captureId"}},
             .opened_for = "capturePreview",
             .builtins = {"window.close"}},
            // The HBYS companion (AuthPanelWindow): manual login of its account and guided
            // capture, the capture's status and stop, the pending login's cancel; it closes
            // itself.
            {.name = "HBYS companion",
             .label_patterns = {"auth-panel-*"},
             .commands = {"auth_authorize", "sidecar_request", "frontend_log_batch"},
             .listens = {std::string(event::kSidecarSessionStatus),
                         std::string(event::kSidecarCaptureStatus)},
             .engine_messages = {{"capture.status", "accountId"},
                                 {"capture.stop", "accountId"},
                                 {"session.attach.cancel", "accountId"}},
             .opened_for = "authPanel",
             .bound_arguments = {{"auth_authorize", "accountId", To::opened_id}},
             .builtins = {"window.close"}},
        },
        {.command = "sidecar_request", .type_key = "msgType", .payload_key = "payload"});
    return table;
}

}  // namespace nuvak
