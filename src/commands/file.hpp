// Small file commands for paths the user chose (export flow): no folder restriction, by design.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nuvak::commands {

// Whether the path's metadata can be read (links followed); every failure is false.
bool file_exists(std::string_view file_path);

// Creates or truncates the file (0666 before the umask, parents not created) and writes `content`
// byte for byte. A link at the path is never followed and only a regular file is written (links
// in the folders on the way are followed). The error is the OS error text.
std::expected<void, std::string> write_text_file(std::string_view file_path,
                                                 std::string_view content);

// Opens the path with the default application and waits for the opener to finish.
std::expected<void, std::string> open_path(std::string_view file_path);

}  // namespace nuvak::commands
