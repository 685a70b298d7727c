// The command dispatcher: one table of named commands, the reading of their arguments by typed
// key, and the answer conventions shared by every command.
//
// A command family declares its argument keys once, each with the type its value is read as, and
// registers its commands from one function (see app/command_table.cpp):
//
//   namespace {
//   inline constexpr Arg<std::string> kFilePath{"filePath"};
//   inline constexpr Arg<std::optional<std::string>> kMaybeUserId{"userId"};
//   }
//
//   void register_file_commands(CommandRegistry& r) {
//       r.add_sync("file_exists", {kFilePath}, [](CommandContext&, Args& a) {
//           return CommandResult(file_exists(a[kFilePath]));
//       });
//       r.add_sync("config_get", {kKey}, config_get, TakesState::yes);  // (StateContext&, Args&)
//   }
//
// The key's type yields the type text of the command table, so what is registered and what the
// body reads cannot differ (tests/app/command_table_test.cpp pins every name, key, type and state
// use). `a[kKey]` gives a const reference; `a.take(kKey)` moves the value out (async bodies).
// A command that receives the shared state says so with TakesState::yes and its body takes a
// StateContext; the default is no, and a body that takes a plain CommandContext cannot reach the
// state. A body asking for more than its command declares is refused while the table is built.
//
//   C++ type of the key                 table text        left out or null
//   std::string                         text              refused
//   bool / std::uint32_t / std::uint64_t / std::int64_t   bool / u32 / u64 / i64
//   ordered_json                        json              null is a value; left out is refused
//   std::vector<std::string>            list<text>
//   a record T                          T::kRecordName    (T also has from_json, see arg_type)
//   std::vector<T> of a record          list<RecordName>
//   std::optional<any of the above>     the text and ?    an empty optional
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/app_handle.hpp"
#include "core/command.hpp"
#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "core/window_rights.hpp"
#include "core/window_table.hpp"
#include "util/json.hpp"

namespace nuvak {

class SidecarService;

class CommandRegistry {
  public:
    // A command name used twice or an argument key left empty is a registration error: it throws
    // std::logic_error while the table is built at start-up.
    // A body whose context reaches more than `takes_state` grants is refused the same way.
    template <class F>
    void add_sync(std::string name, std::vector<ArgSpec> args, F body,
                  TakesState takes_state = TakesState::no) {
        add_on(std::nullopt, std::move(name), std::move(args), std::move(body), takes_state);
    }
    // A sync body on a serial lane of the runtime (see CommandKind); none: the command lane.
    template <class F>
    void add_on(std::optional<Lane> lane, std::string name, std::vector<ArgSpec> args, F body,
                TakesState takes_state = TakesState::no) {
        constexpr TakesState needs = detail::sync_needs<F>();
        detail::check_grant(name, needs, takes_state);
        SyncBody wrapped = [body = std::move(body)](StateContext& ctx, Args& a) -> CommandResult {
            return body(static_cast<detail::ContextFor<needs>&>(ctx), a);
        };
        add_sync_body(std::move(name), std::move(args), std::move(wrapped), takes_state, lane);
    }
    template <class F>
    void add_async(std::string name, std::vector<ArgSpec> args, F body,
                   TakesState takes_state = TakesState::no) {
        constexpr TakesState needs = detail::async_needs<F>();
        detail::check_grant(name, needs, takes_state);
        // WORKAROUND(gcc12-coroutine): named values, no temporaries.
        AsyncBody wrapped = [body = std::move(body)](StateContext ctx,
                                                     Args a) -> Task<CommandResult> {
            detail::ContextFor<needs> narrowed = ctx;
            return body(narrowed, std::move(a));
        };
        add_async_body(std::move(name), std::move(args), std::move(wrapped), takes_state);
    }

    const CommandDef* find(std::string_view name) const;
    const std::vector<CommandDef>& commands() const { return commands_; }

  private:
    void add_sync_body(std::string name, std::vector<ArgSpec> args, SyncBody body,
                       TakesState takes_state, std::optional<Lane> lane);
    void add_async_body(std::string name, std::vector<ArgSpec> args, AsyncBody body,
                        TakesState takes_state);
    void add(CommandDef def);
    std::vector<CommandDef> commands_;
};

// Every command of the program (built once).
const CommandRegistry& command_registry();

// Fills a registry with every command family (app/command_table.cpp).
void register_all_commands(CommandRegistry& registry);

// Finds a call's command and runs it on its lane, once the window rights allow it.
class Dispatcher {
  public:
    Dispatcher(AppHandle& app, const CommandRegistry& registry = command_registry(),
               const WindowTable& windows = window_table());

    // Takes the call when its name is a command of the table; false leaves it unanswered. A call
    // the calling window may not make is refused before anything of the command runs.
    bool invoke_handler(Call call);

    // What the program's windows may do; the shells ask it of their built-ins and events and
    // tell it of their windows and dialogs.
    WindowRights& rights() { return rights_; }
    const WindowRights& rights() const { return rights_; }

    // The shell's text for a name that no command has.
    static std::string not_found_text(std::string_view name);

  private:
    AppHandle& app_;
    const CommandRegistry& registry_;
    WindowRights rights_;
};

// Whether a text is an argument type this dispatcher can read: text, bool, u32, u64, i64, json,
// list<text>, a record name (starting with a capital letter), list<RecordName>; each may end in ?.
bool is_known_arg_type(std::string_view type);

// Makes an answer value safe to send: strings (and keys) that are not valid UTF-8 get U+FFFD in
// place of the bad bytes. Returns whether anything had to change.
bool sanitize_answer(ordered_json& value);

// Reads the arguments of `def` from the call body; the error is the full rejection text.
std::expected<Args, std::string> read_arguments(const CommandDef& def, const Call& call);

}  // namespace nuvak
