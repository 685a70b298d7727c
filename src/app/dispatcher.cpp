/*
 * Looks up a called command by name in a registry that is built once, reads each declared argument
 * from the call's JSON body by key and type into a keyed map of type-erased values, and runs the
 * body either inline or as a spawned coroutine. The answer goes through a Responder, which accepts
 * only its first answer. Argument errors reject the call with their text. Exceptions from reading
 * or from the body become "internal error: …" answers, and a result that cannot be serialized is
 * rejected with the serializer's message.
 */
#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "app/log.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::dispatcher";

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, detail);
}

// Converts one present, non-null-or-allowed value to its argument type.
std::expected<std::any, std::string> convert(const CommandRegistry& registry, std::string_view base,
                                             bool optional, const json& v) {
    // For an optional argument the converted T is stored as std::optional<T>, because that is the
    // type the body asks Args for. Reader errors pass through unchanged.
    auto wrap = [optional](auto r) -> std::expected<std::any, std::string> {
        if (!r) return std::unexpected(r.error());
        if (optional) return std::any(std::optional(std::move(*r)));
        return std::any(std::move(*r));
    };
    if (base == "text") return wrap(util::read_string(v));
    if (base == "bool") return wrap(util::read_bool(v));
    if (base == "u32") return wrap(util::read_u32(v));
    if (base == "u64") return wrap(util::read_u64(v));
    if (base == "i64") return wrap(util::read_i64(v));
    // Any JSON value is accepted as is, including null for a non-optional json argument.
    if (base == "json") return wrap(std::expected<json, std::string>(v));
    if (base == "list<text>") return wrap(util::read_string_list(v));
    // Strips "list<" and ">": for "list<Patient>" (size 13), substr(5, 7) yields "Patient", which
    // is then looked up among the registered records.
    if (base.starts_with("list<") && base.ends_with(">")) {
        auto name = base.substr(5, base.size() - 6);
        const auto* rec = registry.record(name);
        // An unregistered type is a table error, not a caller error: it throws, and the
        // dispatcher's catch turns it into an internal error.
        if (!rec) throw std::logic_error(fmt::format("unregistered record type {}", name));
        return rec->list(v);
    }
    const auto* rec = registry.record(base);
    if (!rec) throw std::logic_error(fmt::format("unregistered record type {}", base));
    auto r = rec->one(v);
    if (!r) return r;
    // The record reader produced a plain T; present rewraps it as std::optional<T>.
    if (optional) return rec->present(std::move(*r));
    return r;
}

// Builds the empty std::optional that a body expects when an optional argument is missing or null.
// Record names fall through to the record's own absent().
std::any absent_value(const CommandRegistry& registry, std::string_view base) {
    if (base == "text") return std::optional<std::string>{};
    if (base == "bool") return std::optional<bool>{};
    if (base == "u32") return std::optional<std::uint32_t>{};
    if (base == "u64") return std::optional<std::uint64_t>{};
    if (base == "i64") return std::optional<std::int64_t>{};
    if (base == "json") return std::optional<json>{};
    if (base == "list<text>") return std::optional<std::vector<std::string>>{};
    const auto* rec = registry.record(base);
    if (!rec) throw std::logic_error(fmt::format("unregistered record type {}", base));
    return rec->absent();
}

json answer_text(const std::string& text) { return json(text); }

// Serializing first means a value that json cannot write throws here, before the responder sees
// anything. The call is then rejected with the exception text instead of receiving a broken
// answer.
void answer(const CommandDef& def, Responder& responder, CommandResult result) {
    try {
        if (result) {
            // The answer travels as text: make sure it can be written.
            (void)result->dump();
            responder.resolve(*result);
        } else {
            (void)result.error().dump();
            responder.reject(result.error());
        }
    } catch (const json::exception& e) {
        log::error(kLog, "[ipc] {} yanıtı JSON olarak yazılamadı: {}", def.name, e.what());
        responder.reject(answer_text(e.what()));
    }
}

// Rethrows to recover the message. A thrown value that is not a std::exception keeps the text
// "unknown exception".
CommandResult internal_error(const CommandDef& def, std::exception_ptr e) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        what = ex.what();
    } catch (...) {
    }
    log::error(kLog, "[ipc] {} komutu beklenmedik hatayla bitti: {}", def.name, what);
    return command_error("internal error: " + what);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Responder::Responder(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

// A default-constructed Responder has no state and never answers. The exchange lets exactly one
// caller through even under concurrency, and every later resolve or reject returns false without
// calling fn.
bool Responder::answer(bool ok, const json& value) {
    if (!state_) return false;
    if (state_->done.exchange(true)) return false;
    if (state_->fn) state_->fn(ok, value);
    return true;
}
bool Responder::resolve(const json& value) { return answer(true, value); }
bool Responder::reject(const json& value) { return answer(false, value); }
bool Responder::answered() const { return state_ && state_->done.load(); }

Call Call::from_text(std::string name, std::string_view body_text, std::string window_label,
                     Responder responder) {
    Call c;
    c.name = std::move(name);
    c.window_label = std::move(window_label);
    c.responder = std::move(responder);
    // A body that fails to parse is kept as Unparsable, so only a command that declares arguments
    // rejects with the parser's text. A command with no arguments still runs.
    auto parsed = util::parse_strict(body_text);
    if (parsed)
        c.body = std::move(*parsed);
    else
        c.body = Unparsable{parsed.error()};
    return c;
}

// ---------------------------------------------------------------------------------------------

void CommandRegistry::add(CommandDef def) {
    // Names must be unique. find is a linear scan, so a duplicate is caught at registration.
    if (find(def.name)) throw std::logic_error("command registered twice: " + def.name);
    commands_.push_back(std::move(def));
}

void CommandRegistry::add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body,
                               bool takes_state) {
    add(CommandDef{std::move(name), CommandKind::Sync, takes_state, std::move(args), std::move(body), {}});
}

void CommandRegistry::add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body,
                                bool takes_state) {
    add(CommandDef{std::move(name), CommandKind::Async, takes_state, std::move(args), {}, std::move(body)});
}

const CommandDef* CommandRegistry::find(std::string_view name) const {
    for (const auto& c : commands_)
        if (c.name.size() == name.size() && c.name == name) return &c;
    return nullptr;
}

const CommandRegistry::RecordReader* CommandRegistry::record(std::string_view name) const {
    auto it = records_.find(name);
    return it == records_.end() ? nullptr : &it->second;
}

const CommandRegistry& command_registry() {
    // A function-local static is initialized once, even with concurrent first callers. If
    // register_all_commands throws, initialization is retried on the next call.
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        register_all_commands(r);
        return r;
    }();
    return registry;
}

std::expected<Args, std::string> read_arguments(const CommandRegistry& registry,
                                                const CommandDef& def, const Call& call) {
    Args args;
    for (const auto& spec : def.args) {
        std::string_view type = spec.type;
        // A trailing '?' marks the argument optional and is removed from the base type: "u64?"
        // gives base "u64".
        bool optional = type.ends_with('?');
        std::string_view base = optional ? type.substr(0, type.size() - 1) : type;

        if (spec.key.empty())
            return std::unexpected(invalid_args(
                spec.key, def.name,
                fmt::format("command {} has an argument with no name with a non-optional value",
                            def.name)));
        // The body kind is checked per argument, so a command with no arguments accepts a bytes
        // payload or unparsable text.
        if (std::holds_alternative<Call::Bytes>(call.body))
            return std::unexpected(invalid_args(
                spec.key, def.name,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                            "payload",
                            def.name, spec.key)));
        if (const auto* bad = std::get_if<Call::Unparsable>(&call.body))
            return std::unexpected(invalid_args(spec.key, def.name, bad->error));

        const json& body = std::get<json>(call.body);
        const json* member = nullptr;
        // A body that is not an object has no members, so every required key is reported missing
        // and every optional one gets its absent value.
        if (body.is_object()) {
            auto it = body.find(spec.key);
            if (it != body.end()) member = &*it;
        }
        if (!member) {
            if (!optional)
                return std::unexpected(invalid_args(
                    spec.key, def.name,
                    fmt::format("command {} missing required key {}", def.name, spec.key)));
            args.set(spec.key, absent_value(registry, base));
            continue;
        }
        // null counts as absent only for optional arguments. For a required one it goes to
        // convert, where the type's reader decides.
        if (member->is_null() && optional) {
            args.set(spec.key, absent_value(registry, base));
            continue;
        }
        auto value = convert(registry, base, optional, *member);
        if (!value) return std::unexpected(invalid_args(spec.key, def.name, value.error()));
        args.set(spec.key, std::move(*value));
    }
    return args;
}

// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(AppHandle& app, const CommandRegistry& registry)
    : app_(app), registry_(registry) {}

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

// Returns false only when no command has the name. Otherwise the call is answered: now for sync
// commands, later for async ones.
bool Dispatcher::invoke_handler(Call call) {
    const CommandDef* def = registry_.find(call.name);
    if (!def) return false;

    if (def->kind == CommandKind::Sync) {
        CommandResult result;
        try {
            // Reading happens inside the try, so a logic_error thrown for an unregistered record
            // type is answered as an internal error.
            auto args = read_arguments(registry_, *def, call);
            if (!args) {
                // An argument rejection is sent as plain text and skips the serialization check in
                // answer.
                call.responder.reject(json(args.error()));
                return true;
            }
            CommandContext ctx{&app_, call.window_label};
            result = def->sync(ctx, *args);
        } catch (...) {
            result = internal_error(*def, std::current_exception());
        }
        answer(*def, call.responder, std::move(result));
        return true;
    }

    // The lambda captures nothing: everything is passed as a parameter, so it lives in the
    // coroutine frame rather than in a temporary closure that is gone once the task starts
    // suspending. app_ and the registry (which def points into) must outlive the task.
    auto task = [](AppHandle* app, const CommandRegistry* registry, const CommandDef* def,
                   Call call) -> Task<void> {
        CommandResult result;
        try {
            auto args = read_arguments(*registry, *def, call);
            if (!args) {
                call.responder.reject(json(args.error()));
                co_return;
            }
            // GCC 12 destroys prvalue arguments of a coroutine twice: pass named values only.
            CommandContext ctx{app, call.window_label};
            result = co_await def->async(ctx, std::move(*args));
        } catch (...) {
            result = internal_error(*def, std::current_exception());
        }
        answer(*def, call.responder, std::move(result));
    };
    // The task is labeled with the command name. The call, with its responder, moves into the
    // frame, and the task answers it when it finishes.
    app_.runtime().spawn(task(&app_, &registry_, def, std::move(call)), def->name);
    return true;
}

}  // namespace nuvak
