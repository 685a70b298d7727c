#include "core/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/lane_runtime.hpp"
#include "core/log.hpp"
#include "core/state.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::dispatcher";

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, detail);
}

struct TypeText {
    std::string_view base;  // without the trailing ?
    bool optional = false;
};

TypeText split_type(std::string_view type) {
    bool optional = type.ends_with('?');
    return {optional ? type.substr(0, type.size() - 1) : type, optional};
}

// "list<X>" → "X"; anything else → empty.
std::string_view list_element(std::string_view base) {
    if (base.starts_with("list<") && base.ends_with(">")) return base.substr(5, base.size() - 6);
    return {};
}

bool is_record_name(std::string_view name) {
    if (name.empty() || name.front() < 'A' || name.front() > 'Z') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool is_scalar_type(std::string_view base) {
    return base == "text" || base == "bool" || base == "u32" || base == "u64" || base == "i64" ||
           base == "json" || base == "list<text>";
}

// Hands the result to the responder. The answer travels as JSON text, written here once: a value
// that cannot be written (a string that is not valid UTF-8) is repaired rather than lost.
void answer(const CommandDef& def, Responder& responder, CommandResult result) {
    const bool ok = result.has_value();
    ordered_json& value = ok ? *result : result.error();
    std::string text;
    try {
        text = value.dump();
    } catch (const ordered_json::type_error&) {
        // The replacing writer keeps every valid byte and turns each bad sequence into U+FFFD.
        text = util::dump_safe(value);
        if (auto repaired = util::parse_strict_ordered(text)) value = std::move(*repaired);
        log::warn(kLog, "[ipc] {} yanıtında geçersiz UTF-8 vardı; U+FFFD ile değiştirildi",
                  def.name);
    }
    responder.answer_written(ok, value, std::move(text));
}

// An answer of many members (a ledger mirror of 100,000 entries is 25 MB of text) is written on
// the blocking pool: the lane or task thread that made it goes on with the calls behind it.
constexpr std::size_t kWrittenAside = 4096;

thread_local Runtime* t_storage_lane_runtime = nullptr;

void answer_from(AppHandle& app, const CommandDef& def, Responder responder, CommandResult result) {
    const ordered_json& value = result ? *result : result.error();
    if (!value.is_structured() || value.size() < kWrittenAside)
        return answer(def, responder, std::move(result));
    asio::post(app.runtime().blocking_executor(),
               [&def, responder = std::move(responder), result = std::move(result)]() mutable {
                   answer(def, responder, std::move(result));
               });
}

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

Runtime* storage_lane_runtime() {
    return t_storage_lane_runtime;
}

OnStorageLane::OnStorageLane(Runtime& runtime) : before_(t_storage_lane_runtime) {
    t_storage_lane_runtime = &runtime;
}

OnStorageLane::~OnStorageLane() {
    t_storage_lane_runtime = before_;
}

// ---------------------------------------------------------------------------------------------

Responder::Responder(Fn fn) : state_(std::make_shared<State>()) {
    state_->fn = std::move(fn);
}

Responder Responder::text(TextFn fn) {
    Responder r;
    r.state_ = std::make_shared<State>();
    r.state_->text_fn = std::move(fn);
    return r;
}

bool Responder::answer(bool ok, const ordered_json& value) {
    if (!state_) return false;
    if (state_->done.exchange(true)) return false;
    if (state_->text_fn)
        state_->text_fn(ok, util::dump_safe(value));
    else if (state_->fn)
        state_->fn(ok, value);
    return true;
}
bool Responder::answer_written(bool ok, const ordered_json& value, std::string value_text) {
    if (!state_) return false;
    if (state_->done.exchange(true)) return false;
    if (state_->text_fn)
        state_->text_fn(ok, std::move(value_text));
    else if (state_->fn)
        state_->fn(ok, value);
    return true;
}
bool Responder::resolve(const ordered_json& value) {
    return answer(true, value);
}
bool Responder::reject(const ordered_json& value) {
    return answer(false, value);
}
bool Responder::answered() const {
    return state_ && state_->done.load();
}

Call Call::from_text(std::string name, std::string_view body_text, std::string window_label,
                     Responder responder) {
    Call c;
    c.name = std::move(name);
    c.window_label = std::move(window_label);
    c.responder = std::move(responder);
    auto parsed = util::parse_strict_ordered(body_text);
    if (parsed)
        c.body = std::move(*parsed);
    else
        c.body = Unparsable{parsed.error(), util::refused_member(body_text)};
    return c;
}

// ---------------------------------------------------------------------------------------------

bool is_known_arg_type(std::string_view type) {
    auto base = split_type(type).base;
    if (is_scalar_type(base)) return true;
    if (auto element = list_element(base); !element.empty()) return is_record_name(element);
    return is_record_name(base);
}

bool sanitize_answer(ordered_json& value) {
    try {
        (void)value.dump();
        return false;
    } catch (const ordered_json::type_error&) {
        // The replacing writer keeps every valid byte and turns each bad sequence into U+FFFD.
        if (auto repaired = util::parse_strict_ordered(util::dump_safe(value)))
            value = std::move(*repaired);
        return true;
    }
}

void CommandRegistry::add(CommandDef def) {
    if (find(def.name)) throw std::logic_error("command registered twice: " + def.name);
    for (const auto& a : def.args) {
        if (a.key.empty())
            throw std::logic_error(fmt::format("command {}: an argument key is empty", def.name));
        // A record name that is not a capitalised word would not read back from the table.
        if (!is_known_arg_type(a.type))
            throw std::logic_error(fmt::format("command {}: unknown argument type {} for {}",
                                               def.name, a.type, a.key));
    }
    commands_.push_back(std::move(def));
}

std::shared_ptr<SidecarService> EngineContext::engine() const {
    return app_->state().sidecar;
}

void detail::check_grant(std::string_view command, TakesState needed, TakesState declared) {
    if (static_cast<std::uint8_t>(needed) <= static_cast<std::uint8_t>(declared)) return;
    throw std::logic_error(
        fmt::format("command {}: its body reaches {} but it is registered {}", command,
                    needed == TakesState::yes ? "the shared state" : "the engine",
                    declared == TakesState::no ? "without state" : "with the engine only"));
}

void CommandRegistry::add_sync_body(std::string name, std::vector<ArgSpec> args, SyncBody body,
                                    TakesState takes_state, std::optional<Lane> lane) {
    add(CommandDef{std::move(name),
                   CommandKind::Sync,
                   lane,
                   takes_state,
                   std::move(args),
                   std::move(body),
                   {}});
}

void CommandRegistry::add_async_body(std::string name, std::vector<ArgSpec> args, AsyncBody body,
                                     TakesState takes_state) {
    add(CommandDef{std::move(name),
                   CommandKind::Async,
                   std::nullopt,
                   takes_state,
                   std::move(args),
                   {},
                   std::move(body)});
}

const CommandDef* CommandRegistry::find(std::string_view name) const {
    for (const auto& c : commands_)
        if (c.name.size() == name.size() && c.name == name) return &c;
    return nullptr;
}

const CommandRegistry& command_registry() {
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        register_all_commands(r);
        return r;
    }();
    return registry;
}

std::expected<Args, std::string> read_arguments(const CommandDef& def, const Call& call) {
    // A call the strict reader refused is refused as a whole, whatever its command: one that
    // takes no arguments runs no more than one that does.
    if (const auto* bad = std::get_if<Call::Unparsable>(&call.body)) {
        if (bad->outside_args)
            return std::unexpected(fmt::format("invalid call member `{}` for command `{}`: {}",
                                               bad->member, def.name, bad->error));
        if (!bad->member.empty())
            return std::unexpected(invalid_args(bad->member, def.name, bad->error));
        return std::unexpected(
            invalid_args(def.args.empty() ? "args" : def.args.front().key, def.name, bad->error));
    }
    Args args;
    for (const auto& spec : def.args) {
        auto fail = [&](std::string detail) {
            return std::unexpected(invalid_args(spec.key, def.name, detail));
        };

        if (std::holds_alternative<Call::Bytes>(call.body))
            return fail(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                def.name, spec.key));

        const ordered_json& body = std::get<ordered_json>(call.body);
        const ordered_json* member = nullptr;
        if (body.is_object()) {
            auto it = body.find(spec.key);
            if (it != body.end()) member = &*it;
        }
        if (!member || (member->is_null() && spec.optional)) {
            if (!spec.optional)
                return fail(fmt::format("command {} missing required key {}", def.name, spec.key));
            args.set(spec.key, spec.absent());
            continue;
        }
        auto value = spec.read(*member);
        if (!value) return fail(std::move(value.error()));
        args.set(spec.key, std::move(*value));
    }
    return args;
}

// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(AppHandle& app, const CommandRegistry& registry, const WindowTable& windows)
    : app_(app), registry_(registry), rights_(windows) {}

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

bool Dispatcher::invoke_handler(Call call) {
    const CommandDef* def = registry_.find(call.name);
    // Bound here, in arrival order with set_current_user on this lane: a call made before a
    // change of doctor stays that doctor's on whatever lane it waits, and is judged by what its
    // window was given then.
    auto asked_for = doctor::signed_in();
    auto allowed = rights_.judge(call, def, asked_for);
    if (!allowed) {
        call.responder.reject(ordered_json(std::move(allowed.error())));
        return true;
    }
    if (!def) return false;
    LaneCheck lane_check = std::move(*allowed);
    // A text the strict reader refused is answered at once, whatever lane its command runs on:
    // nothing of it would run there, and a page's next call must not overtake its answer.
    if (std::holds_alternative<Call::Unparsable>(call.body)) {
        answer_from(app_, *def, call.responder, command_error(read_arguments(*def, call).error()));
        return true;
    }
    // What is judged on the command's own lane.
    auto refused_on_lane = [](const LaneCheck& check, Call& call) {
        auto refused = check.refusal();
        if (refused) call.responder.reject(ordered_json(std::move(*refused)));
        return refused.has_value();
    };

    auto run_sync = [](AppHandle& app, const CommandDef& def, Call& call,
                       const doctor::Binding& asked_for) {
        CommandResult result;
        try {
            // The shared state is fetched before any key is read.
            if (def.takes_state != TakesState::no) (void)app.state();
            auto args = read_arguments(def, call);
            if (args) {
                StateContext ctx{&app, call.window_label, asked_for};
                result = def.sync(ctx, *args);
            } else {
                result = command_error(std::move(args.error()));
            }
        } catch (...) {
            result = internal_error(def, std::current_exception());
        }
        answer_from(app, def, call.responder, std::move(result));
    };
    if (def->kind == CommandKind::Sync && !def->lane) {
        if (!refused_on_lane(lane_check, call)) run_sync(app_, *def, call, asked_for);
        return true;
    }
    if (def->kind == CommandKind::Sync) {
        const Lane lane = *def->lane;
        asio::post(app_.runtime().lane(lane), [app = &app_, def, call = std::move(call), run_sync,
                                               refused_on_lane, lane_check = std::move(lane_check),
                                               asked_for = std::move(asked_for), lane]() mutable {
            // Its paths, keys and accounts, and the object its window holds, are those of the
            // doctor it was sent for: the body receives that binding, whoever is signed in now.
            std::optional<OnStorageLane> on_lane;
            if (lane == Lane::storage) on_lane.emplace(app->runtime());
            if (!refused_on_lane(lane_check, call)) run_sync(*app, *def, call, asked_for);
        });
        return true;
    }
    // No asynchronous command of the table has arguments bound to an object's members; one
    // that had would be checked here, on the command lane.
    if (refused_on_lane(lane_check, call)) return true;

    auto task = [](AppHandle* app, const CommandDef* def, Call call,
                   doctor::Binding asked_for) -> Task<void> {
        CommandResult result;
        try {
            if (def->takes_state != TakesState::no) (void)app->state();
            auto args = read_arguments(*def, call);
            if (args) {
                // WORKAROUND(gcc12-coroutine): named values, no temporaries.
                StateContext ctx{app, call.window_label, std::move(asked_for)};
                result = co_await def->async(ctx, std::move(*args));
            } else {
                result = command_error(std::move(args.error()));
            }
        } catch (...) {
            result = internal_error(*def, std::current_exception());
        }
        answer_from(*app, *def, call.responder, std::move(result));
    };
    app_.runtime().spawn(task(&app_, def, std::move(call), std::move(asked_for)), def->name);
    return true;
}

}  // namespace nuvak
