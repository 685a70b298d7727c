// Which event names the shell delivers: ASCII letters, digits, "-", "/", ":" and "_", not empty.
// Shared by the shell's emit and by the producers that drop unusable names before emitting.
#pragma once

#include <string_view>

namespace nuvak {

constexpr bool is_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace nuvak
