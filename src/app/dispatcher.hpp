// The command dispatcher: one table of named commands, the reading of their arguments by key and
// type, and the answer conventions shared by every command.
//
// A command family registers its commands from one function (see app/command_table.cpp):
//
//   void register_file_commands(CommandRegistry& r) {
//       r.add_sync("file_exists", {{"filePath", "text"}}, [](CommandContext&, Args& a) {
//           return CommandResult(file_exists(a.get<std::string>("filePath")));
//       });
//   }
//
// Argument types are written as in the command table: text, text?, json, json?, bool, u32, i64,
// u64?, i64?, list<text>, list<text>?, a record name, list<RecordName>, RecordName?.
// Values reach the body as: std::string, std::optional<std::string>, json, std::optional<json>,
// bool, std::uint32_t, std::int64_t, std::optional<std::uint64_t>, std::optional<std::int64_t>,
// std::vector<std::string>, std::optional<std::vector<std::string>>, the record type T,
// std::vector<T>, std::optional<T>.
#pragma once

#include <any>
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/runtime.hpp"
#include "util/json.hpp"

namespace nuvak {

// A failed command answers a JSON error value: a string for nearly every command, an object for
// the few commands whose callers expect one.
using CommandResult = std::expected<json, json>;

inline CommandResult command_error(std::string text) {
    return std::unexpected(json(std::move(text)));
}

// Answers a call exactly once; later answers are ignored. Thread-safe and cheap to copy.
class Responder {
  public:
    using Fn = std::function<void(bool ok, const json& value)>;
    Responder() = default;
    explicit Responder(Fn fn);
    bool resolve(const json& value);
    bool reject(const json& value);
    bool answered() const;

  private:
    struct State {
        std::atomic<bool> done{false};
        Fn fn;
    };
    bool answer(bool ok, const json& value);
    std::shared_ptr<State> state_;
};

struct Call {
    struct Bytes {
        std::vector<std::uint8_t> data;
    };
    struct Unparsable {
        std::string error;  // the JSON reader's text
    };
    std::string name;
    std::variant<json, Bytes, Unparsable> body = json::object();
    std::string window_label = "main";
    Responder responder;

    // A call whose argument body arrives as JSON text.
    static Call from_text(std::string name, std::string_view body_text, std::string window_label,
                          Responder responder);
};

class Args {
  public:
    // A key the command does not declare, or a type that does not match its declaration, is a
    // programming error: it throws, and the dispatcher answers the call with an internal error.
    template <class T>
    const T& get(std::string_view key) const {
        return std::any_cast<const T&>(slot(key));
    }
    template <class T>
    T take(std::string_view key) {
        return std::move(std::any_cast<T&>(const_cast<std::any&>(slot(key))));
    }
    void set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }

  private:
    const std::any& slot(std::string_view key) const {
        auto it = values_.find(key);
        if (it == values_.end()) throw std::out_of_range("no argument named " + std::string(key));
        return it->second;
    }
    std::map<std::string, std::any, std::less<>> values_;
};

struct CommandContext {
    AppHandle* app = nullptr;
    std::string window_label;

    AppHandle& handle() const { return *app; }
    AppState& state() const { return app->state(); }
    void emit(std::string_view event, const json& payload) const { app->emit(event, payload); }
};

using SyncBody = std::function<CommandResult(CommandContext&, Args&)>;
using AsyncBody = std::function<Task<CommandResult>(CommandContext, Args)>;

struct ArgSpec {
    std::string key;
    std::string type;  // as written in the command table
};

enum class CommandKind { Sync, Async };

struct CommandDef {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    bool takes_state = false;
    std::vector<ArgSpec> args;
    SyncBody sync;
    AsyncBody async;
};

class CommandRegistry {
  public:
    struct RecordReader {
        std::function<std::expected<std::any, std::string>(const json&)> one;
        std::function<std::expected<std::any, std::string>(const json&)> list;
        std::function<std::any()> absent;                // an empty std::optional<T>
        std::function<std::any(std::any)> present;       // wraps a T into std::optional<T>
        std::function<std::any()> absent_list;           // an empty std::optional<std::vector<T>>
        std::function<std::any(std::any)> present_list;  // std::vector<T> → optional
    };

    // `takes_state` marks commands that receive the shared state (checked against the table).
    void add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body,
                  bool takes_state = false);
    void add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body,
                   bool takes_state = false);

    // Registers a record type readable as an argument; T provides
    // static std::expected<T, std::string> from_json(const json&).
    template <class T>
    void add_record(std::string name);

    const CommandDef* find(std::string_view name) const;
    const std::vector<CommandDef>& commands() const { return commands_; }
    const RecordReader* record(std::string_view name) const;

  private:
    void add(CommandDef def);
    std::vector<CommandDef> commands_;
    std::map<std::string, RecordReader, std::less<>> records_;
};

// Every command of the program (built once).
const CommandRegistry& command_registry();

// Fills a registry with every command family (app/command_table.cpp).
void register_all_commands(CommandRegistry& registry);

class Dispatcher {
  public:
    Dispatcher(AppHandle& app, const CommandRegistry& registry = command_registry());

    // Takes the call when its name is a command of the table; false leaves it unanswered.
    bool invoke_handler(Call call);

    // The shell's text for a name that no command has.
    static std::string not_found_text(std::string_view name);

  private:
    AppHandle& app_;
    const CommandRegistry& registry_;
};

// Whether a text is an argument type this dispatcher can read: text, bool, u32, u64, i64, json,
// list<text>, a record name (starting with a capital letter), list<RecordName>; each may end in ?.
bool is_known_arg_type(std::string_view type);

// Makes an answer value safe to send: strings (and keys) that are not valid UTF-8 get U+FFFD in
// place of the bad bytes. Returns whether anything had to change.
bool sanitize_answer(json& value);

// Reads the arguments of `def` from the call body; the error is the full rejection text.
std::expected<Args, std::string> read_arguments(const CommandRegistry& registry,
                                                const CommandDef& def, const Call& call);

template <class T>
void CommandRegistry::add_record(std::string name) {
    RecordReader r;
    r.one = [](const json& v) -> std::expected<std::any, std::string> {
        auto t = T::from_json(v);
        if (!t) return std::unexpected(t.error());
        return std::any(std::move(*t));
    };
    r.list = [](const json& v) -> std::expected<std::any, std::string> {
        if (!v.is_array()) return std::unexpected(util::invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto t = T::from_json(e);
            if (!t) return std::unexpected(t.error());
            out.push_back(std::move(*t));
        }
        return std::any(std::move(out));
    };
    r.absent = [] { return std::any(std::optional<T>{}); };
    r.present = [](std::any a) {
        return std::any(std::optional<T>(std::any_cast<T&&>(std::move(a))));
    };
    r.absent_list = [] { return std::any(std::optional<std::vector<T>>{}); };
    r.present_list = [](std::any a) {
        return std::any(
            std::optional<std::vector<T>>(std::any_cast<std::vector<T>&&>(std::move(a))));
    };
    records_[std::move(name)] = std::move(r);
}

}  // namespace nuvak
