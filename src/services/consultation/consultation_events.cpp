/*
 * Sends the consultation watch's events through the application handle and stamps their times;
 * every emit passes through emit_json_event, so a send that throws never reaches the caller.
 */
#include "services/consultation/consultation_events.hpp"

#include <chrono>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "util/time.hpp"

namespace nuvak::consultation {

void emit_json_event(AppHandle& app, std::string_view name, const ordered_json& payload) {
    try {
        // Any exception is caught here, not only std::exception.
        app.emit(name, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped; the watch goes on.
    }
}

void emit_consultations_updated(AppHandle& app, const std::vector<ConsultationView>& views) {
    emit_json_event(app, event::kConsultationUpdated, views_to_json(views));
}

std::string event_time() {
    return util::rfc3339_auto_offset(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace nuvak::consultation
