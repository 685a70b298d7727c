// The rights of the program's windows: what a window may call, hear, send and open, judged from
// the window table (core/window_table.hpp) and from what each window was given when it opened.
// One question per call (may it run, and if not, why), answered before the command is found, plus
// the part that can only be judged on the command's own lane (what the window's object holds).
// Every refusal is logged here, saying why, never with the call's arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/doctor.hpp"
#include "core/doctor_scope.hpp"
#include "core/window_table.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace nuvak {

struct Call;
struct CommandDef;
class WindowRights;

// What is left to judge of an allowed call on its command's lane; nothing for most calls.
class LaneCheck {
  public:
    LaneCheck() = default;
    // The text the call is refused with there (logged), or nothing when it may run.
    std::optional<std::string> refusal() const;

  private:
    friend class WindowRights;
    const WindowRights* rights_ = nullptr;
    std::string label_;
    std::string name_;
    std::function<std::optional<std::string>()> check_;
};

class WindowRights {
  public:
    explicit WindowRights(const WindowTable& windows);
    WindowRights(const WindowRights&) = delete;
    WindowRights& operator=(const WindowRights&) = delete;

    // May the call run for `bound`, the doctor taken at its arrival? Refused (the answer's text,
    // logged) when its window may not make it: not its kind's, its doctor has left, not the
    // object it was opened for, or a doctor named other than `bound`. A call allowed whose key
    // names no doctor is made `bound`'s (the key is filled in). `def` is null for a name no
    // command has: refused like a command when the window may not call it, else left to the
    // caller.
    std::expected<LaneCheck, std::string> judge(Call& call, const CommandDef* def,
                                                const doctor::Binding& bound) const;

    // Whether the window may listen to or emit the event (the shell's event built-ins ask).
    bool allows_event(std::string_view label, EventUse use, std::string_view event) const;

    // Whether the window may use the shell's built-in with these arguments: window.* and
    // dialog.* as its kind lists them, windows created only of the kinds it opens, closed and
    // focused only itself or a window it opened, events emitted only for its own object.
    // Refused like a command, logged once.
    bool allows_builtin(std::string_view label, std::string_view cmd,
                        const ordered_json& args) const;

    // What the shells tell of their windows: `label` was created by the window `opener` on the
    // page address `url` (the id it is opened for comes from there, its doctor is the turn of
    // the one signed in now), or is gone; a save dialog of `label`, shown as `shown`, answered
    // `answer`: what the page is answered (null for a cancelled dialog or a window that is gone,
    // else the path with the purpose's extension, which the window may then write) or the
    // refusal's text.
    void window_opened(std::string_view label, std::string_view opener, std::string_view url);
    void window_closed(std::string_view label);
    std::expected<json, std::string> save_dialog_answered(std::string_view label,
                                                          const json& answer,
                                                          const SaveDialog& shown);

    // The save dialog a page's `dialog.save` arguments ask for, from the table's purposes.
    std::expected<SaveDialog, std::string> save_dialog(const ordered_json& args) const {
        return windows_.save_dialog(args);
    }

    // How the shell closes a window (on its own loop); the windows opened for a doctor are
    // closed with it when that doctor leaves. Set once, before any window opens.
    void set_window_closer(std::function<void(std::string label)> close);

    // The answer to a call that names another doctor than the one it was made for.
    static constexpr std::string_view kOtherDoctor =
        "Bu işlem yalnızca oturumdaki hekim için yapılabilir.";
    // The answer to an engine message the pass-through does not carry.
    static constexpr std::string_view kNotPassedThrough =
        "Bu motor mesajı sayfadan doğrudan gönderilemez; programın kendi komutu kullanılmalı.";

    // The text of a refusal by window: the same for program commands and the shell's built-ins.
    static std::string not_allowed_text(std::string_view name, std::string_view label);

    // Why a window's call or built-in was refused, as its log line says.
    enum class Why : std::uint8_t {
        no_kind,      // a label of no kind of the table
        kind,         // not listed for the window's kind
        object,       // not the object (id, member, path) the window was opened for
        doctor_left,  // the doctor the window was opened for has left
        not_passed,   // an engine message the pass-through does not carry
    };
    static std::string_view why_text(Why why);

    // How many refused invented names are remembered for each window for the once-only log line,
    // and how much of each name and label: far more than the program's windows and names make,
    // and a page that invents names in a loop fills only its own window's memo.
    static constexpr std::size_t kRefusalsRemembered = 1024;
    static constexpr std::size_t kRefusalKeyBytes = 256;

  private:
    friend class LaneCheck;

    // A refusal in the log, never with the call's arguments, saying why. A command of the table
    // is always logged: its first refusal at once, its repeats counted (a line "yine reddedildi"
    // at the 2nd, 4th, 8th… with the count), so a page retrying in a loop neither floods the log
    // nor goes unseen. Anything else (a name no command has, a built-in, an event) is
    // written once per window and name; past kRefusalsRemembered of them one more line says so
    // and that window's new ones go unlogged; other windows' still are.
    void log_refusal(std::string_view label, std::string_view what, Why why,
                     bool command = false) const;
    bool refuse_builtin(std::string_view label, std::string_view cmd, Why why) const;

    // Whether the window was opened for a doctor in another turn than `now` (a change of doctor
    // since, the same doctor signed in again included).
    bool doctor_left(std::string_view label, const WindowKind& kind,
                     const doctor::Binding& now) const;
    doctor::Binding doctor_now() const;

    struct Refused {
        std::string name;
        Why why;
    };
    // The name a call is refused under when its window may make it, but not with these
    // arguments: an engine message its kind does not send, an id or a path not the window's.
    std::optional<Refused> refused_by_arguments(const WindowKind& kind, const Call& call) const;
    // The arguments bound to the members of the window's object, checked on the command's own
    // lane (reading what the object holds may wait on storage) against the object the window
    // was opened for when the call arrived: a call is judged by what was bound then, whether or
    // not its window is still there. Empty when there is nothing to check.
    std::function<std::optional<std::string>()> refused_on_lane(
        const WindowKind& kind, const Call& call, const doctor::Binding& asked_for) const;
    // A call naming another doctor than `bound` is refused (the text); one naming none is made
    // the bound doctor's by filling the key in.
    std::optional<std::string> bind_named_doctor(const CommandDef& def, Call& call,
                                                 const doctor::Binding& bound) const;
    // The pass-through's own rule, in every window: only the listed messages, and a doctor one
    // names only the bound one (filled in when none). The refusal's text, or nothing.
    std::optional<std::string> refused_engine_message(Call& call,
                                                      const doctor::Binding& bound) const;

    const WindowTable& windows_;

    // What each window was given. The shell writes on the main thread, calls read on the
    // command lane and the storage lane; never held while anything else is locked.
    struct Given {
        std::string opener;             // the window that created it; empty: none open now
        std::optional<std::string> id;  // the id its page address named
        bool for_doctor = false;        // opened in `doctor`'s turn (nobody's included)
        doctor::Binding doctor;
        // The window's close, registered with its doctor's scope: the change of doctor closes it.
        std::optional<doctor::Scope::Enlisted> closed_at_change;
        std::set<std::string, std::less<>> paths;
        std::optional<std::set<std::string, std::less<>>> members;  // read once, when found
    };
    struct Windows {
        std::map<std::string, Given, std::less<>> given;
        std::function<void(std::string)> close;
    };
    mutable Guarded<Windows> windows_given_;

    struct Refusals {
        // "<label>\n<name>" for each remembered name, "<label>\n" once that window's memo is full.
        std::set<std::string, std::less<>> names;
        // The refusals of commands of the table: "<label>\n<name>\n<why>" -> how many so far.
        std::map<std::string, std::uint64_t, std::less<>> commands;
    };
    mutable Guarded<Refusals> refusals_;
};

}  // namespace nuvak
