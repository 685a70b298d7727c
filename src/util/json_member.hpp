// One text member of a JSON object that is not read as a record (an engine's payload, a package's
// manifest, a run's stored description): anything but a text there counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace nuvak::util {

// The text of `object`'s member `key`; none when `object` is no object, or the member is
// missing or holds something other than a text.
template <class Json>
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->template get<std::string>();
}

}  // namespace nuvak::util
