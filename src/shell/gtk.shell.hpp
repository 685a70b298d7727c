// The GTK backend's private declarations, shared by the gtk.*.cpp files only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "core/events.hpp"
#include "shell/builtins.hpp"
#include "shell/command_lane.hpp"
#include "shell/gtk.handles.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_message.hpp"
#include "shell/shell.hpp"

namespace nuvak::gtk {

inline constexpr std::string_view kLog = "nuvak_lib::shell";
inline constexpr std::string_view kWindowDestroyed = event::kWindowDestroyed;
inline constexpr std::string_view kWindowError = event::kWindowError;

struct WindowSpec {
    std::string label;
    std::string url;  // full address under the application's origin
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool always_on_top = false;
    bool center = false;
};

class GtkShell;

// One toplevel window with its web view. GTK owns the toplevel; this record lives from creation
// until the toplevel's "destroy".
struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* toplevel = nullptr;                 // owned by GTK's toplevel list
    WebKitWebView* view = nullptr;                 // owned by the toplevel
    GObjectPtr<WebKitUserContentManager> content;  // one per window: tells calls apart by label
    shell::ListenerCounts listening;               // event name -> active listeners
    guint close_grace = 0;  // the timer that closes the window after a close request, if asked
    std::string url;        // the page it was opened on: loaded again when its page dies
    GtkWidget* notice = nullptr;  // the bar that says the page was loaded again; hidden otherwise
    guint reload = 0;             // the pending load of a page that died
    std::chrono::steady_clock::time_point last_death{};  // when its page last died, if ever
    int deaths_in_a_row = 0;  // deaths each within kRepeatedDeath of the one before
};

// A page that dies again this soon after its last death is loaded with the safe rendering choice;
// past the second, it is loaded again only after kReloadBackoff, so a page that cannot live
// does not keep the loop busy.
inline constexpr std::chrono::seconds kRepeatedDeath{60};
inline constexpr guint kReloadBackoffSeconds = 5;

// How long a change of doctor waits for the windows it closes to save what they hold.
inline constexpr guint kSaveGraceMs = 1000;

// A page's call waiting for its one answer; must be answered on the main thread.
class PendingReply {
  public:
    // `label`: the window whose page called.
    PendingReply(GtkShell* shell, WebKitScriptMessageReply* reply, std::string label);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Sends {ok, value|error}; later calls do nothing. Main thread only.
    void answer(bool ok, const json& value);
    // Sends an answer already written by shell::page_answer.
    void send(const std::string& answer);

  private:
    GtkShell* shell_;
    std::string label_;
    ReplyPtr reply_;
};

class GtkShell final : public Shell {
  public:
    explicit GtkShell(ShellOptions options);
    ~GtkShell() override;

    // AppHandle
    void emit(std::string_view event, const ordered_json& payload) override;
    AppState& state() override { return *options_.state; }
    Runtime& runtime() override { return *options_.runtime; }
    void restart(const std::filesystem::path& executable) override;
    void exit(int code) override;

    // SetupTarget
    bool has_window(std::string_view label) const override;
    std::expected<void, IconError> set_window_icon(std::string_view label,
                                                   std::span<const std::uint8_t> png) override;
    void after_first_paint(std::function<void()> fn) override;

    // Shell
    int run() override;
    void post(std::function<void()> fn) override;
    void emit_to(std::string_view label, std::string_view event,
                 const ordered_json& payload) override;
    std::optional<std::filesystem::path> restart_target() const override { return restart_; }

  private:
    friend class PendingReply;

    // The backend part: shared by the gtk.*.cpp files, main thread only, and reachable from
    // nowhere else (the toolkit's callbacks below are members for that reason).
    const AppContext& context() const { return *options_.context; }

    // Windows (gtk.window.cpp).
    std::expected<void, shell::ShellError> create_window(const WindowSpec& spec);
    Window* find_window(std::string_view label);
    void forget_window(Window* window);
    std::string window_origin(const Window& window) const;

    // A message from a page (gtk.window.cpp): held while a change of doctor waits for the
    // windows it closes to save, unless it comes from one of them.
    void on_page_message(Window& window, std::string_view text,
                         std::shared_ptr<PendingReply> reply);
    void handle_page_message(Window& window, std::string_view text,
                             std::shared_ptr<PendingReply> reply);
    // A call that changes the doctor: the windows it closes are asked to save (a close request)
    // and it goes on once they have closed themselves or kSaveGraceMs has passed. False when it
    // closes no window that listens.
    bool start_save_round(const shell::PageMessage& message);
    void send_call(Window& window, shell::PageMessage message, std::shared_ptr<PendingReply> reply);
    void end_save_round();

    // A window whose page died (gtk.window.cpp): the page is loaded again and the window says so.
    void page_died(Window& window, WebKitWebProcessTerminationReason reason);

    // The main window's first page painted (gtk.window.cpp): once its load has finished, the
    // page's next frame after the one it was drawing. Runs what waited for it, once.
    static void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    void first_paint_done();

    // Built-ins (gtk.builtins.cpp).
    void run_builtin(Window& window, const std::string& cmd, const ordered_json& args,
                     std::shared_ptr<PendingReply> reply);

    // Queues an event for delivery in emission order; the reason when refused.
    std::expected<void, shell::ShellError> queue_event(std::optional<std::string> target,
                                                       std::string_view event,
                                                       const ordered_json& payload);

    // Toolkit callbacks (gtk.window.cpp); `data` is the GtkShell or the Window.
    static void serve_asset(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_close_grace_over(gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    // The page's alert and confirm (gtk.script_dialog.cpp).
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);

    void deliver(const std::optional<std::string>& target, const std::string& event,
                 const std::string& message);
    // Hands the page of window `label` its answer (see gtk.shell.cpp for the way it goes).
    void return_answer(ReplyPtr reply, const std::string& label, const std::string& answer);
    void quit(int code);
    void setup_web_context();

    ShellOptions options_;
    Dispatcher dispatcher_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;
    std::optional<std::filesystem::path> restart_;
    bool setup_done_ = false;
    // What waits for the main window's first paint, until it has painted (or cannot).
    bool first_paint_done_ = false;
    bool first_paint_asked_ = false;
    std::vector<std::function<void()>> after_first_paint_;
    guint first_paint_limit_ = 0;

    // A change of doctor waiting for the windows it closes to save: the labels not closed yet,
    // and every page message held meanwhile (the change's own call first), in arrival order.
    struct SaveRound {
        std::set<std::string, std::less<>> waiting;
        std::vector<std::function<void()>> held;
        guint grace = 0;
    };
    std::optional<SaveRound> save_round_;

    shell::MainQueue main_queue_;
    // Last: destroyed first, so the calls it still runs find the dispatcher and the queue.
    shell::CommandLane lane_;
};

}  // namespace nuvak::gtk
