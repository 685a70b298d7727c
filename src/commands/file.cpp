#include "commands/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "platform/opener.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"

namespace nuvak {

namespace commands {

bool file_exists(std::string_view file_path) {
    if (!util::has_no_nul(file_path)) return false;
    struct stat st {};
    return ::stat(std::string(file_path).c_str(), &st) == 0;
}

std::expected<void, std::string> write_text_file(std::string_view file_path,
                                                 std::string_view content) {
    if (!util::has_no_nul(file_path)) return std::unexpected(std::string(platform::kNulInPathText));
    auto fd = util::posix::open(std::string(file_path).c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(util::os_error_text(fd.error()));
    auto written = util::posix::write_all(*fd, content);
    auto closed = util::posix::close(*fd);
    if (!written) return std::unexpected(util::os_error_text(written.error()));
    if (!closed) return std::unexpected(util::os_error_text(closed.error()));
    return {};
}

std::expected<void, std::string> open_path(std::string_view file_path) {
    auto opened = platform::open_with_default_app(file_path);
    if (!opened) return std::unexpected(opened.error().display());
    return {};
}

}  // namespace commands

namespace {

inline constexpr Arg<std::string> kFilePath{"filePath"};
inline constexpr Arg<std::string> kContent{"content"};

CommandResult unit_or_text(std::expected<void, std::string> r) {
    if (!r) return command_error(std::move(r.error()));
    return json(nullptr);
}

}  // namespace

void register_file_commands(CommandRegistry& r) {
    r.add_sync("file_exists", {kFilePath}, [](CommandContext&, Args& a) {
        return CommandResult(commands::file_exists(a[kFilePath]));
    });
    r.add_sync("open_path", {kFilePath}, [](CommandContext&, Args& a) {
        return unit_or_text(commands::open_path(a[kFilePath]));
    });
    r.add_sync("write_text_file", {kFilePath, kContent}, [](CommandContext&, Args& a) {
        return unit_or_text(commands::write_text_file(a[kFilePath], a[kContent]));
    });
}

}  // namespace nuvak
