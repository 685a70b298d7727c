// The application shell: native windows showing the embedded web interface, the command bridge
// between pages and the dispatcher, events to every window, and the shell's own built-in
// commands. This header is toolkit-free; the GTK 3 + WebKitGTK backend lives in gtk.*.cpp and is
// compiled only into the executables that open windows.
//
// Entry seam: the start-up code, after it has built AppState and the runtime, calls
//
//     return nuvak::run_gui(state, runtime);
//
// which builds the compiled configuration on its 8 MiB thread, opens window "main", runs the
// setup hook once the loop is ready, serves every command through Dispatcher::invoke_handler,
// and at the end of the loop (last window closed, SIGTERM/SIGINT/SIGHUP, AppHandle::exit) runs
// the exit handler, which removes the crash marker, and ends the process with _exit (detached
// tasks may still be running). It returns only when the windows cannot be opened at all (no
// display, or the configuration could not be built), with the exit status to use.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/setup.hpp"
#include "core/app_handle.hpp"
#include "util/json.hpp"

namespace nuvak {

struct AppContext;
struct AppState;
class CommandRegistry;
class WindowTable;
class Runtime;

namespace assets {
struct Embedded;
}

class Shell : public AppHandle, public SetupTarget {
  public:
    // Runs the event loop until the application ends; answers the exit status.
    virtual int run() = 0;

    // Runs `fn` on the main thread after everything posted before it. Callable from any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Sends an event to the window `label` only. Callable from any thread.
    virtual void emit_to(std::string_view label, std::string_view event,
                         const ordered_json& payload) = 0;

    // The program a restart asked for (AppHandle::restart), if any, once run() has returned.
    virtual std::optional<std::filesystem::path> restart_target() const = 0;
};

struct ShellOptions {
    std::shared_ptr<AppState> state;
    Runtime* runtime = nullptr;
    std::shared_ptr<const AppContext> context;
    const CommandRegistry* registry = nullptr;  // the program's command table when null
    const WindowTable* windows = nullptr;       // the program's window table when null
    std::function<void(Shell&)> setup;          // once, when window "main" exists
    std::function<void(RunEvent)> run_event;    // Exit once, when the loop has ended
    std::string page_script;  // test programs only: run in every window after the bridge
};

// The GTK backend (gtk.shell.cpp). Needs gtk_init to have succeeded.
std::unique_ptr<Shell> make_gtk_shell(ShellOptions options);

struct GuiOptions {
    const CommandRegistry* registry = nullptr;   // the program's command table when null
    const WindowTable* windows = nullptr;        // the program's window table when null
    const assets::Embedded* embedded = nullptr;  // the compiled web interface when null
    // Test programs only: a script every window runs after the bridge and before the page's own
    // scripts (a driver that walks the real pages). The application never sets it.
    std::string page_script;
};

int run_gui(std::shared_ptr<AppState> state, Runtime& runtime, const GuiOptions& options = {});

}  // namespace nuvak
