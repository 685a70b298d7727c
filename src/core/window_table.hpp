// What each kind of window may use, and the policy that binds a window's rights to the object it
// was opened for. The table and the policy are written in one place beside the command table
// (app/command_table.cpp); the dispatcher only enforces them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/doctor.hpp"
#include "util/json.hpp"

namespace nuvak {

// An engine message type a kind's pages send through the engine pass-through command; when
// `id_key` is set, the payload member that must name the id the window was opened for.
struct EngineMessage {
    std::string type;
    std::string id_key;
};

// A command argument a kind's pages may give one value only: the id the window was opened for,
// one of the members of that object (the patients of a report's run), or a path the window's
// own save dialog granted.
struct BoundArgument {
    enum class To : std::uint8_t { opened_id, member, chosen_path };
    std::string command;
    std::string key;
    To to = To::opened_id;
};

// An event a kind's pages emit whose payload member `key` must name the id the window was
// opened for.
struct BoundEvent {
    std::string event;
    std::string key;
};

// One kind of window: the labels it is opened under and what its pages may use, the program
// commands they call, the events they listen to or emit, the engine messages they send and the
// shell's window and dialog built-ins. A page that renders outside data must not reach keys,
// users, paths or windows its screens never use.
struct WindowKind {
    std::string name;
    std::vector<std::string> label_patterns;  // "*" matches any run of characters
    // Every command, event, engine message and built-in (the main window); windows it creates
    // and closes still follow `opens` and the opener rule.
    bool everything = false;
    std::vector<std::string> commands;
    std::vector<std::string> listens;
    std::vector<std::string> emits;
    std::vector<EngineMessage> engine_messages;
    // The query key of the page address that names the id the window is opened for.
    std::string opened_for;
    std::vector<BoundArgument> bound_arguments;
    std::vector<BoundEvent> bound_events;
    // Opened for the doctor signed in at its opening: closed when that doctor leaves, and
    // nothing it asks is done from then on.
    bool for_doctor = false;
    // The shell's window.* and dialog.* built-ins its pages call; app.* and path.* are open to
    // every kind, event.* follow `listens` and `emits`.
    std::vector<std::string> builtins;
    // The kinds (by name) of the windows its pages create.
    std::vector<std::string> opens;
};

// An engine message pages may send as it is; `doctor_key`, when set, the payload member that
// names a doctor: answered only for the doctor bound at the call's arrival, who is filled in when
// none is named.
struct PassedMessage {
    std::string type;  // "*" matches any run of characters
    std::string doctor_key;
};

// The command that hands a page's message to the engine: its type and payload argument keys, and
// the only messages it carries. Any other type has a command of its own (with the guarantees the
// pass-through would skip) or is none of a page's business, and is refused in every window.
struct EnginePassThrough {
    std::string command;
    std::string type_key;
    std::string payload_key;
    std::vector<PassedMessage> messages;
};

// The folder a save dialog opens in.
enum class SaveFolder : std::uint8_t { downloads, documents };

// What a save dialog is for: its file type and extensions are the shell's own, never the page's,
// and so are the paths its answer grants the window that asked.
struct SavePurpose {
    std::string name;  // the page's `purpose`
    std::string file_type;
    std::vector<std::string> extensions;
    SaveFolder folder = SaveFolder::downloads;
    // The paths an answer grants: from the path the doctor chose (never empty).
    std::function<std::vector<std::string>(const std::string& chosen)> grants;
};

// What a save dialog answers when the doctor chose a name that starts with a dot: such a file is
// hidden, and may be one a program reads at its start.
inline constexpr std::string_view kSaveHiddenName = "Nokta ile başlayan dosya adı seçilemez";
// And when the extension it added names a file that is there: the dialog confirmed only the name
// as typed.
inline constexpr std::string_view kSaveNameTaken =
    "Bu adla bir dosya zaten var. Üzerine yazılmadı, başka bir ad seçip yeniden deneyin.";

// A save dialog as the shell shows it: the purpose's file type and folder, and the name the page
// proposed (a name only, with the purpose's extension) with the page's title.
struct SaveDialog {
    const SavePurpose* purpose = nullptr;
    std::string title;
    std::string name;
    // The options the shells' dialogs read: title, defaultPath (`folder`/name), filters.
    ordered_json options(const std::string& folder) const;
    // The path a save answers for the path the doctor chose: with the purpose's first extension
    // added unless it ends in one of them (ASCII case ignored), so the file is of the purpose's
    // type whatever name was typed; a name that starts with a dot is refused (kSaveHiddenName),
    // and so is an added extension that names a file already there (kSaveNameTaken).
    std::expected<std::string, std::string> answer_path(const std::string& chosen) const;
};

// The answers only the program knows: what a page address names, what belongs to an object,
// who the doctor is. Empty hooks answer nothing (no id, no members, nobody).
struct WindowPolicy {
    // The value of `key` in the page address `url`.
    std::function<std::optional<std::string>(std::string_view url, std::string_view key)>
        address_value;
    // The members of the object a window of `kind` was opened for, read on the command's own
    // lane (it may wait on storage) in the tree of `doctor`, the one the call was made for.
    std::function<std::set<std::string, std::less<>>(const WindowKind& kind, std::string_view id,
                                                     const doctor::Binding& doctor)>
        members;
    // The doctor signed in now, their turn and its scope; empty: nobody, in no turn. A window
    // opened for a doctor is closed by the end of that scope.
    std::function<doctor::Binding()> doctor;
    std::vector<SavePurpose> save_purposes;
    // The argument keys that name a doctor ("userId"): such a call answers only for the doctor
    // bound at its arrival, and a call without one is that doctor's.
    std::vector<std::string> doctor_keys;
    // The sign-in steps: with nobody signed in yet, they answer for the doctor they name, the
    // one being signed in. Once a doctor is signed in they too answer only for that doctor.
    std::vector<std::string> sign_in_steps;
    // Commands whose doctor key is not a doctor they answer for: the sign-in itself.
    std::vector<std::string> names_the_next_doctor;
};

enum class EventUse { listen, emit };

// "*" in a pattern matches any run of characters, the empty run included.
bool label_matches(std::string_view pattern, std::string_view label);

class WindowTable {
  public:
    explicit WindowTable(std::vector<WindowKind> kinds, EnginePassThrough engine = {},
                         WindowPolicy policy = {});

    // The same engine and policy over other kinds (the test programs' tables).
    WindowTable with_kinds(std::vector<WindowKind> kinds) const;

    // The first kind one of whose patterns matches the label; none for a label of no kind,
    // which may use nothing.
    const WindowKind* kind_of(std::string_view label) const;
    bool allows_command(std::string_view label, std::string_view name) const;
    bool allows_event(std::string_view label, EventUse use, std::string_view event) const;

    // The dialog a page's `dialog.save` arguments ask for; the error says why none.
    std::expected<SaveDialog, std::string> save_dialog(const ordered_json& args) const;

    const std::vector<WindowKind>& kinds() const { return kinds_; }
    const EnginePassThrough& engine() const { return engine_; }
    const WindowPolicy& policy() const { return policy_; }

  private:
    std::vector<WindowKind> kinds_;
    EnginePassThrough engine_;
    WindowPolicy policy_;
};

// What each window of the program may use (app/command_table.cpp, beside the command table).
const WindowTable& window_table();

}  // namespace nuvak
