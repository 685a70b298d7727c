// The watch's events: sent to every window, never failing their caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/consultation/consultation_record.hpp"
#include "util/json.hpp"

namespace nuvak {

class AppHandle;

namespace consultation {

// A name the shell refuses is dropped.
void emit_json_event(AppHandle& app, std::string_view name, const ordered_json& payload);
void emit_consultations_updated(AppHandle& app, const std::vector<ConsultationView>& views);
// Now, as the `at` of events ("…+00:00").
std::string event_time();

}  // namespace consultation
}  // namespace nuvak
