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
    // The folder as the doctor chose it (links on the way followed), then the file inside it by
    // name without following a link: a link planted at the chosen name after the dialog
    // answered must not send the text elsewhere.
    const std::string path(file_path);
    const auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(util::os_error_text(EISDIR));
    auto dir = util::posix::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir) return std::unexpected(util::os_error_text(dir.error()));
    // O_NONBLOCK: a FIFO at the name fails at once instead of holding the command lane.
    auto fd = util::posix::openat(*dir, name.c_str(),
                                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    (void)util::posix::close(*dir);
    if (!fd) return std::unexpected(util::os_error_text(fd.error()));
    // Only a regular file is written, and only one of a single name: a hard link planted at the
    // chosen name would send the text into a file elsewhere as a symbolic link would. It is
    // emptied only once that is known.
    struct stat st {};
    std::expected<void, std::error_code> step;
    if (::fstat(*fd, &st) != 0)
        step = std::unexpected(std::error_code(errno, std::generic_category()));
    else if (!S_ISREG(st.st_mode))
        step = std::unexpected(std::make_error_code(std::errc::invalid_argument));
    else if (st.st_nlink > 1)
        step = std::unexpected(std::make_error_code(std::errc::too_many_links));
    if (step) step = util::posix::truncate(*fd, 0);
    if (step) step = util::posix::write_all(*fd, content);
    auto closed = util::posix::close(*fd);
    if (!step) return std::unexpected(util::os_error_text(step.error()));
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
