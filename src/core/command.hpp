// A command as the dispatcher keeps it and a call as it arrives: the call, its one answer, the
// typed argument keys and the values read by them, the contexts a body reaches and the command's
// definition. The dispatcher (core/dispatcher.hpp, which also tells how a family declares its
// commands) and the window rights (core/window_rights.hpp) both judge calls by these.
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
#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "util/json.hpp"

namespace nuvak {

class SidecarService;

// A failed command answers a JSON error value: a string for nearly every command, an object for
// the few commands whose callers expect one. Answers keep their members in the order they were
// built (records the page reads in a fixed order, engine payloads passed on unchanged); a sorted
// `json` converts to it in its sorted order.
using CommandResult = std::expected<ordered_json, ordered_json>;

inline CommandResult command_error(std::string text) {
    return std::unexpected(ordered_json(std::move(text)));
}

// Answers a call exactly once; later answers are ignored. Thread-safe and cheap to copy.
class Responder {
  public:
    using Fn = std::function<void(bool ok, const ordered_json& value)>;
    // Receives the value as compact JSON text (valid UTF-8), written once on the answering
    // thread: a page's answer then crosses to the main thread as one string, and that thread
    // neither copies nor writes the value.
    using TextFn = std::function<void(bool ok, std::string value_text)>;
    Responder() = default;
    explicit Responder(Fn fn);
    static Responder text(TextFn fn);
    bool resolve(const ordered_json& value);
    bool reject(const ordered_json& value);
    // The dispatcher's answer: `value` together with `value_text`, the same value already
    // written; each kind of responder takes the form it wants.
    bool answer_written(bool ok, const ordered_json& value, std::string value_text);
    bool answered() const;

  private:
    struct State {
        std::atomic<bool> done{false};
        Fn fn;
        TextFn text_fn;
    };
    bool answer(bool ok, const ordered_json& value);
    std::shared_ptr<State> state_;
};

struct Call {
    struct Bytes {
        std::vector<std::uint8_t> data;
    };
    struct Unparsable {
        std::string error;  // the JSON reader's text
        // The member the text was refused for: an argument's key, or (`outside_args`) a member of
        // the call around its arguments, such as its id. Empty when no one member is at fault.
        std::string member;
        bool outside_args = false;
    };
    std::string name;
    // Read keeping the page's order of members: a JSON argument reaches its body, and whatever
    // the body passes it on to, as the page wrote it.
    std::variant<ordered_json, Bytes, Unparsable> body = ordered_json::object();
    std::string window_label = "main";
    Responder responder;

    // A call whose argument body arrives as JSON text.
    static Call from_text(std::string name, std::string_view body_text, std::string window_label,
                          Responder responder);
};

// How the value type of an argument key is read and written in the command table. Only the types
// below have a reader; a key of any other type does not compile.
namespace arg_type {

template <class T>
struct Traits {
    static constexpr bool readable = false;
};

// A record is a struct with `static constexpr std::string_view kRecordName` (its name in the
// command table, starting with a capital letter) and
// `static std::expected<T, std::string> from_json(const json&)`; it reads its member sorted.
template <class T>
concept Record = requires(const json& v) {
    { T::kRecordName } -> std::convertible_to<std::string_view>;
    { T::from_json(v) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T, const char* Text>
struct Plain {
    static constexpr bool readable = true;
    static std::string text() { return Text; }
    static std::expected<T, std::string> read(const ordered_json& v) {
        return util::read_value<T>(v);
    }
};

inline constexpr char kText[] = "text";
inline constexpr char kBool[] = "bool";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI64[] = "i64";
inline constexpr char kJson[] = "json";
inline constexpr char kTextList[] = "list<text>";

template <>
struct Traits<std::string> : Plain<std::string, kText> {};
template <>
struct Traits<bool> : Plain<bool, kBool> {};
template <>
struct Traits<std::uint32_t> : Plain<std::uint32_t, kU32> {};
template <>
struct Traits<std::uint64_t> : Plain<std::uint64_t, kU64> {};
template <>
struct Traits<std::int64_t> : Plain<std::int64_t, kI64> {};
// A JSON value keeps the page's order; a body that keeps it sorted (stored, hashed) converts it.
template <>
struct Traits<ordered_json> : Plain<ordered_json, kJson> {};
template <>
struct Traits<std::vector<std::string>> : Plain<std::vector<std::string>, kTextList> {};

template <Record T>
struct Traits<T> {
    static constexpr bool readable = true;
    static std::string text() { return std::string(T::kRecordName); }
    static std::expected<T, std::string> read(const ordered_json& v) {
        return util::read_value<T>(v);
    }
};

template <Record T>
struct Traits<std::vector<T>> {
    static constexpr bool readable = true;
    static std::string text() { return "list<" + std::string(T::kRecordName) + ">"; }
    static std::expected<std::vector<T>, std::string> read(const ordered_json& v) {
        if (!v.is_array()) return std::unexpected(util::invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto t = util::read_value<T>(e);
            if (!t) return std::unexpected(std::move(t.error()));
            out.push_back(std::move(*t));
        }
        return out;
    }
};

// Optional keys: left out or null, the body receives an empty std::optional.
template <class T>
requires Traits<T>::readable struct Traits<std::optional<T>> {
    static constexpr bool readable = true;
    static std::string text() { return Traits<T>::text() + "?"; }
};

}  // namespace arg_type

// A typed argument key: the key of a member of the call's argument object and the type its value
// is read as. Declared once and used both to register the command and to read the value.
template <class T>
struct Arg {
    static_assert(arg_type::Traits<T>::readable, "no reader for this argument type");
    using value_type = T;
    std::string_view key;
    constexpr explicit Arg(std::string_view k) : key(k) {}
};

// One argument of a command as the registry keeps it: its key, its type as written in the command
// table, and the reading of its value (both derived from the Arg it was registered from).
struct ArgSpec {
    std::string key;
    std::string type;
    bool optional = false;
    std::expected<std::any, std::string> (*read)(const ordered_json& present) = nullptr;
    std::any (*absent)() = nullptr;  // optional keys only

    template <class T>
    ArgSpec(const Arg<T>& arg);  // NOLINT: converts implicitly, so `{kA, kB}` lists the keys
};

namespace arg_type {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace arg_type

template <class T>
ArgSpec::ArgSpec(const Arg<T>& arg) : key(arg.key), type(arg_type::Traits<T>::text()) {
    if constexpr (arg_type::is_optional<T>) {
        using U = typename T::value_type;
        optional = true;
        read = [](const ordered_json& v) -> std::expected<std::any, std::string> {
            auto r = arg_type::Traits<U>::read(v);
            if (!r) return std::unexpected(std::move(r.error()));
            return std::any(std::optional<U>(std::move(*r)));
        };
        absent = [] { return std::any(std::optional<U>{}); };
    } else {
        read = [](const ordered_json& v) -> std::expected<std::any, std::string> {
            auto r = arg_type::Traits<T>::read(v);
            if (!r) return std::unexpected(std::move(r.error()));
            return std::any(std::move(*r));
        };
    }
}

// The values a command's body receives, read by the same keys it was registered with.
class Args {
  public:
    // A key the command did not register is a programming error: it throws, and the dispatcher
    // answers the call with an internal error.
    template <class T>
    const T& operator[](const Arg<T>& arg) const {
        return std::any_cast<const T&>(slot(arg.key));
    }
    template <class T>
    T take(const Arg<T>& arg) {
        return std::move(std::any_cast<T&>(const_cast<std::any&>(slot(arg.key))));
    }
    void set(std::string_view key, std::any value) {
        values_.insert_or_assign(std::string(key), std::move(value));
    }

  private:
    const std::any& slot(std::string_view key) const {
        auto it = values_.find(key);
        if (it == values_.end()) throw std::out_of_range("no argument named " + std::string(key));
        return it->second;
    }
    std::map<std::string, std::any, std::less<>> values_;
};

// Whether a command receives the shared state, or only the engine bridge; the state is fetched
// before any argument is read. Ordered: each grants what the one before it does.
enum class TakesState : std::uint8_t { no = 0, engine = 1, yes = 2 };

// What every command body reaches besides its arguments: events, the runtime, restart and exit.
// The shared state is not here: a body that needs it takes StateContext (or EngineContext for the
// engine alone), and registering it without that grant fails while the table is built.
class CommandContext {
  public:
    CommandContext(AppHandle* app, std::string label, doctor::Binding asked_for)
        : window_label(std::move(label)), doctor(std::move(asked_for)), app_(app) {}

    std::string window_label;
    // The doctor the call was made for, taken when it arrived, in the order of the calls: work
    // that waits checks it again (doctor::still_current) before it goes on.
    doctor::Binding doctor;

    Runtime& runtime() const { return app_->runtime(); }
    void emit(std::string_view event, const ordered_json& payload) const {
        app_->emit(event, payload);
    }
    void restart(const std::filesystem::path& executable) const { app_->restart(executable); }
    void exit(int code) const { app_->exit(code); }

  protected:
    AppHandle* app_;
};

// A command registered with TakesState::engine: the engine bridge and nothing else of the state.
class EngineContext : public CommandContext {
  public:
    using CommandContext::CommandContext;
    std::shared_ptr<SidecarService> engine() const;
};

// A command registered with TakesState::yes: the whole shared state and the application handle.
class StateContext : public EngineContext {
  public:
    using EngineContext::EngineContext;
    AppHandle& handle() const { return *app_; }
    AppState& state() const { return app_->state(); }
};

// The table keeps every body behind the widest context; each body sees only the one it asked for.
using SyncBody = std::function<CommandResult(StateContext&, Args&)>;
using AsyncBody = std::function<Task<CommandResult>(StateContext, Args)>;

namespace detail {

// The grant a body needs, from the context type it takes.
template <class F>
consteval TakesState sync_needs() {
    if constexpr (std::is_invocable_r_v<CommandResult, F&, CommandContext&, Args&>)
        return TakesState::no;
    else if constexpr (std::is_invocable_r_v<CommandResult, F&, EngineContext&, Args&>)
        return TakesState::engine;
    else {
        static_assert(std::is_invocable_r_v<CommandResult, F&, StateContext&, Args&>,
                      "a sync command body takes (a context&, Args&) and answers a CommandResult");
        return TakesState::yes;
    }
}

template <class F>
consteval TakesState async_needs() {
    if constexpr (std::is_invocable_r_v<Task<CommandResult>, F&, CommandContext, Args>)
        return TakesState::no;
    else if constexpr (std::is_invocable_r_v<Task<CommandResult>, F&, EngineContext, Args>)
        return TakesState::engine;
    else {
        static_assert(std::is_invocable_r_v<Task<CommandResult>, F&, StateContext, Args>,
                      "an async command body takes (a context, Args) and answers a task");
        return TakesState::yes;
    }
}

template <TakesState T>
using ContextFor =
    std::conditional_t<T == TakesState::no, CommandContext,
                       std::conditional_t<T == TakesState::engine, EngineContext, StateContext>>;

// Throws std::logic_error when a body reaches more of the state than its command declares.
void check_grant(std::string_view command, TakesState needed, TakesState declared);

}  // namespace detail

// Where a command's body runs. Sync bodies run on the command lane, one at a time in arrival
// order; a sync body registered on a serial lane (Runtime::lane: storage, keychain) runs there,
// one at a time in arrival order with that lane's other work, so what it waits on (a large tree,
// the keychain's unlock prompt, a daemon that does not answer) holds only that lane, never the
// command lane. Async bodies are tasks on the runtime.
enum class CommandKind { Sync, Async };

struct CommandDef {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    std::optional<Lane> lane;  // a sync body's serial lane; none: the command lane
    TakesState takes_state = TakesState::no;
    std::vector<ArgSpec> args;
    SyncBody sync;
    AsyncBody async;
};

}  // namespace nuvak
