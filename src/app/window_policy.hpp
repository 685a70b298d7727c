// The window policy's own readings, written beside the command table (app/command_table.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak {

// The value of `key` in the query of a page address ("index.html?a=b%20c" -> "b c"), decoded as
// the page's URLSearchParams reads it; the first one when the key repeats.
std::optional<std::string> query_value(std::string_view url, std::string_view key);

// The paths a report export's save dialog grants from the path it answers: that path with
// `extension` added where it does not end in it (never the path with another extension), and the
// notes file beside it ("<path without extension>-notlar.md"). A derived name never holds a
// separator or a way up; nothing for a chosen path that does not end in a plain name.
std::vector<std::string> report_export_grants(const std::string& chosen,
                                              std::string_view extension);

}  // namespace nuvak
