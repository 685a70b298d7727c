// Opening a file, folder or address with the user's default application.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nuvak::platform {

// The program that opens things with the default application, found on PATH, and its command:
// the desktop's default-application lookup, which returns once the application has started (a
// generic opener may instead run the viewer in the foreground until it is closed).
inline constexpr std::string_view kOpenerProgram = "gio";
inline constexpr std::string_view kOpenerCommand = "open";

// Refusal of a path that a C API would silently cut at an embedded NUL.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

class OpenerError {
  public:
    enum class Kind {
        NulInPath,       // the path holds a NUL byte
        SpawnFailed,     // the opener could not be started (OS error)
        LauncherFailed,  // the opener ended with a non-zero status or by a signal
    };

    OpenerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind() const { return kind_; }
    const std::string& display() const { return text_; }

  private:
    Kind kind_;
    std::string text_;
};

// What the opener is given for `target`: an address with a scheme ("https://…", "mailto:…")
// unchanged, an empty text unchanged (the opener refuses it), any other text as an absolute
// path (joined to the working folder, links not resolved). The result therefore never starts
// with "-", so it cannot be taken for an option.
std::expected<std::string, OpenerError> opener_argument(std::string_view target);

// Runs the opener with its command and exactly one argument (see opener_argument), standard
// input and output on /dev/null, and waits for that child alone, which ends as soon as the
// application has been started: the opened program is never waited for. Never goes through a
// shell.
std::expected<void, OpenerError> open_with_default_app(std::string_view target);

}  // namespace nuvak::platform
