// File helpers shared by every subsystem.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace nuvak::util {

// Whether `path` is `base` or lies below it, compared by path components ("/a/bc" is not under
// "/a/b"). Both should be in the same form (both canonical, or both lexically normal).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& base);

enum class IdError { Length, Content };

// An id that names one path component (a user, a patient, a run): 1 to 64 bytes; no "/", "\",
// "..", NUL, and not exactly "." (which would name the folder that holds it: deleting run "."
// would delete every run).
std::expected<void, IdError> validate_id(std::string_view id);

// Replaces a private file: a 0600 temporary file beside the target (name: the target's name with
// its extension replaced by "tmp.<nanoseconds>"), written fully, flushed to disk and renamed over
// the target, and then the folder flushed, so the new content outlives a power loss. Missing
// parent folders are created (0777 before the umask). A reader sees the old or the new content,
// never a mixture; the target ends with mode 0600 whatever the umask. The error is the failing
// step's OS error (a failed flush is not one); on any failure after the temporary file was made it
// is removed again (it may hold secret bytes) and the target is untouched.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view data);

// As write_file_atomic, but never replaces anything: when `path` already exists the error is
// EEXIST (file_exists) and the existing file is untouched.
std::expected<void, std::error_code> write_file_exclusive(const std::filesystem::path& path,
                                                          std::string_view data);

// The temporary name write_file_atomic uses for `path` at the given stamp.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path, unsigned long long nanos);

// Removes the temporary files that interrupted saves of `path` left beside it: names of
// atomic_temp_path's form whose stamp is older than this process. A save still running in this
// process (or one that began after it started) is never touched. write_file_atomic calls it
// before every save; start-up calls it for the files it opens. Errors are ignored.
void remove_stale_temps(const std::filesystem::path& path);
// The same for every target in `dir` ("*.tmp.<stamp>"): for folders that hold only our files.
void remove_stale_temps_in(const std::filesystem::path& dir);

// Sets a damaged file aside for a person to look at: renamed to "<name>.bozuk-<unix seconds>"
// beside itself (".1", ".2"… appended when that name is taken, so nothing set aside earlier is
// written over) and, when it is a regular file, given mode 0600. Returns the new path.
std::expected<std::filesystem::path, std::error_code> set_aside(const std::filesystem::path& path,
                                                                long long unix_seconds);

// The extension of a file name: the part after its last dot. A name without a dot, or whose only
// dot is its first character (".hidden"), has none. "a." has the empty extension.
std::optional<std::string_view> file_extension(std::string_view name);

// The entries of `dir` that are themselves of `type` (a link is never followed), in listing
// order, leaving out names that start with "." or "_" (hidden, or kept for the program's own
// files). An entry whose type cannot be read is passed over; the error is that of opening or
// reading the folder.
std::expected<std::vector<std::filesystem::path>, std::error_code> visible_entries(
    const std::filesystem::path& dir, std::filesystem::file_type type);

// Reads a whole file. A folder, a missing file or an I/O error is the OS error.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// One rendering of operating-system errors everywhere: "<strerror text> (os error N)".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

// Whether `id` can be used as one plain path component: not empty, not "." or "..", and free of
// "/", "\" and NUL.
bool is_plain_component(std::string_view id);

// Whether a path text can be handed to a C API unchanged (no embedded NUL byte).
bool has_no_nul(std::string_view path);

}  // namespace nuvak::util
