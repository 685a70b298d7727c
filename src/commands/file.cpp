#include "commands/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/dispatcher.hpp"
#include "commands/commands.hpp"
#include "platform/opener.hpp"
#include "util/fs.hpp"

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
    int fd = ::open(std::string(file_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(util::os_error_text(errno));
    std::string_view rest = content;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string err = n == 0 ? std::string(kShortWriteText) : util::os_error_text(errno);
            ::close(fd);
            return std::unexpected(std::move(err));
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    // On Linux the descriptor is gone even when close reports EINTR; only real errors count.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(util::os_error_text(errno));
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
