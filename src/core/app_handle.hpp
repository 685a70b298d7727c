// What a command body can reach besides its arguments: the shared state, events to every
// window, the runtime, restart and exit. Implemented by the GTK shell, the headless runner and
// the test shell.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/json.hpp"

namespace nuvak {

struct AppState;
class Runtime;

// Event names hold only letters, digits and "-", "/", ":", "_"; every shell refuses other names
// (the emit is dropped).
inline bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Sends an event to every window. Callable from any thread; delivery keeps emission order,
    // and the payload keeps the order of its members.
    virtual void emit(std::string_view event, const ordered_json& payload) = 0;

    virtual AppState& state() = 0;
    virtual Runtime& runtime() = 0;

    // Ends the application through its clean-exit path and starts `executable` in its place (the
    // freshly installed program after an update) / asks for a clean exit.
    virtual void restart(const std::filesystem::path& executable) = 0;
    virtual void exit(int code) = 0;
};

}  // namespace nuvak
