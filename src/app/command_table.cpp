// Every command family registers its commands here, in the order of the command table; beside it,
// what each kind of window may call.
#include <algorithm>
#include <memory>
#include <set>

#include "app/window_policy.hpp"
#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "core/dispatcher.hpp"
#include "core/doctor.hpp"
#include "core/events.hpp"
#include "services/storage/storage.hpp"
#include "services/storage/storage_paths.hpp"
#include "util/fs.hpp"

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

// ---- The window policy: what a window's address names, what its object holds, who its doctor
// is, and which files a save dialog's answer grants.

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As URLSearchParams decodes: "+" is a space, a "%" without two hex digits stays as it is.
std::string form_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
                   hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The path with "." and `extension` added unless it already ends so (ASCII case ignored).
std::string with_extension(const std::string& path, std::string_view extension) {
    std::string suffix = "." + std::string(extension);
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    if (path.size() >= suffix.size() &&
        lower(path.substr(path.size() - suffix.size())) == lower(suffix))
        return path;
    return path + suffix;
}

// The notes file beside an exported page: a dot that starts the file name is no extension.
std::string notes_beside(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    long s = slash == std::string::npos ? -1 : static_cast<long>(slash);
    long d = dot == std::string::npos ? -1 : static_cast<long>(dot);
    std::string stem = d > s + 1 ? path.substr(0, static_cast<std::size_t>(d)) : path;
    return stem + "-notlar.md";
}

// Whether the last name of a path is a plain name: no separator and no way up.
bool ends_in_plain_name(const std::string& path) {
    auto slash = path.rfind('/');
    return util::is_plain_component(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<std::string> query_value(std::string_view url, std::string_view key) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    auto query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        auto name = form_decoded(pair.substr(0, eq));
        if (name != key) continue;
        return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::vector<std::string> report_export_grants(const std::string& chosen,
                                              std::string_view extension) {
    if (!ends_in_plain_name(chosen)) return {};
    std::vector<std::string> out;
    auto add = [&out](std::string p) {
        if (ends_in_plain_name(p) && std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(std::move(p));
    };
    // Only a page of the purpose's type: never the name as typed, whatever its extension.
    const std::string page = with_extension(chosen, extension);
    add(page);
    add(notes_beside(page));
    return out;
}

namespace {

// The doctor whose tree the storage commands read: the one a window opened for a doctor is
// bound to.
WindowPolicy program_window_policy() {
    WindowPolicy policy;
    policy.address_value = [](std::string_view url, std::string_view key) {
        return query_value(url, key);
    };
    // The patients of the run a report window shows.
    policy.members = [](const WindowKind& kind, std::string_view id,
                        const doctor::Binding& doctor) {
        std::set<std::string, std::less<>> out;
        if (kind.name != "report") return out;
        const json ids = storage::run_read_patient_ids(doctor.user, id);
        if (ids.is_array())
            for (const auto& p : ids)
                if (p.is_string()) out.insert(p.get<std::string>());
        return out;
    };
    // A window's doctor is the turn it was opened in, not a user id: after A, B and A again a
    // window of A's first turn has no rights.
    policy.doctor = [] { return doctor::signed_in(); };
    // The report's export: an HTML page, and the notes file beside it.
    policy.save_purposes = {
        {.name = "report-html",
         .file_type = "HTML sayfası",
         .extensions = {"html"},
         .folder = SaveFolder::downloads,
         .grants = [](const std::string& chosen) { return report_export_grants(chosen, "html"); }},
    };
    // Keys, cloud tokens, the wallet mirror, usage rows and run records are a doctor's own: a
    // call naming a doctor answers only for the one bound at its arrival, none named is theirs.
    policy.doctor_keys = {"userId", "storageUserId"};
    // The cloud sign-in before the doctor is set: the start reads the remembered doctor's tokens
    // (and profile, offline), drops an expired session, and a sign-in keeps the new session.
    policy.sign_in_steps = {"cloud_load_tokens",       "cloud_load_profile", "cloud_clear_tokens",
                            "cloud_clear_profile",     "cloud_save_tokens",  "cloud_save_profile",
                            "cloud_remember_last_user"};
    // The sign-in itself names the doctor who comes next.
    policy.names_the_next_doctor = {"set_current_user"};
    return policy;
}

}  // namespace

// Each kind lists what its screens use today. The companion windows render data taken from the
// hospital system, so none of them reaches keys, users, other files or paths unless one of its
// screens needs that one command: the report window's export writes the file the doctor chose
// in the save dialog, asks whether it exists and opens it, and only that file (and the notes
// beside it). The engine messages, window and dialog built-ins are traced from the screens the
// same way; a window opened for one run, one capture or one account reaches only that one, and
// only while the doctor it was opened for is signed in.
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
            // The run report (RunReportViewer): its run's records and the notes of that run's
            // patients (their names from their own records: no patient index), the export
            // through the save dialog; it closes itself.
            {.name = "report",
             .label_patterns = {"report-*"},
             .commands = {"run_read_meta", "run_read_patient_ids", "patient_read_visit",
                          "patient_read_meta", "verification_read", "note_read", "note_write",
                          "file_exists", "write_text_file", "open_path", "frontend_log_batch"},
             .listens = {std::string(event::kCloseRequested)},
             .opened_for = "reportRun",
             .bound_arguments = {{"run_read_meta", "runId", To::opened_id},
                                 {"run_read_patient_ids", "runId", To::opened_id},
                                 {"verification_read", "runId", To::opened_id},
                                 {"patient_read_visit", "runId", To::opened_id},
                                 {"patient_read_visit", "id", To::member},
                                 {"patient_read_meta", "id", To::member},
                                 {"note_read", "patientId", To::member},
                                 {"note_write", "patientId", To::member},
                                 {"file_exists", "filePath", To::chosen_path},
                                 {"write_text_file", "filePath", To::chosen_path},
                                 {"open_path", "filePath", To::chosen_path}},
             .for_doctor = true,
             .builtins = {"dialog.save", "window.close"}},
            // The capture preview (CapturePreviewWindow): its capture from the engine, written
            // back or discarded, the confirmation of that capture the opening dialog waits for;
            // it closes itself.
            {.name = "capture preview",
             .label_patterns = {"capture-preview-*"},
             .commands = {"sidecar_request", "frontend_log_batch"},
             .emits = {std::string(event::kCapturePreviewConfirmed)},
             .engine_messages = {{"capture.read", "captureId"},
                                 {"capture.write", "captureId"},
                                 {"capture.discard", "captureId"}},
             .opened_for = "capturePreview",
             .bound_events = {{std::string(event::kCapturePreviewConfirmed), "captureId"}},
             .for_doctor = true,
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
             .for_doctor = true,
             .builtins = {"window.close"}},
        },
        // What the pages send to the engine as it is: the guided capture and its preview, the
        // cancel of a login waiting in the engine's browser, and the doctor's key for the
        // engine (theirs only). Logins, checks, fetches, runs with their questions, status and
        // cancel, and the updater's messages have commands of their own; the rest is refused.
        // "ping" (the liveness probe) and "standin.*" (its knobs) are the stand-in engine's
        // test controls: the command passes them only while the engine running is the
        // stand-in (commands/engine.cpp).
        {.command = "sidecar_request",
         .type_key = "msgType",
         .payload_key = "payload",
         .messages = {{"capture.start", ""},
                      {"capture.status", ""},
                      {"capture.stop", ""},
                      {"capture.read", ""},
                      {"capture.write", ""},
                      {"capture.discard", ""},
                      {"session.attach.cancel", ""},
                      {"crypto.set_master_key", "userId"},
                      {"ping", ""},
                      {"standin.*", ""}}},
        program_window_policy());
    return table;
}

}  // namespace nuvak
