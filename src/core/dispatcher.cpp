#include "core/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "core/log.hpp"
#include "core/state.hpp"

namespace nuvak {

bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with backtracking to the last "*".
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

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
        c.body = Unparsable{parsed.error()};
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
                                    TakesState takes_state) {
    add(CommandDef{
        std::move(name), CommandKind::Sync, takes_state, std::move(args), std::move(body), {}});
}

void CommandRegistry::add_async_body(std::string name, std::vector<ArgSpec> args, AsyncBody body,
                                     TakesState takes_state) {
    add(CommandDef{
        std::move(name), CommandKind::Async, takes_state, std::move(args), {}, std::move(body)});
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
    Args args;
    for (const auto& spec : def.args) {
        auto fail = [&](std::string detail) {
            return std::unexpected(invalid_args(spec.key, def.name, detail));
        };

        if (std::holds_alternative<Call::Bytes>(call.body))
            return fail(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                def.name, spec.key));
        if (const auto* bad = std::get_if<Call::Unparsable>(&call.body)) return fail(bad->error);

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

WindowTable::WindowTable(std::vector<WindowKind> kinds) : kinds_(std::move(kinds)) {}

const WindowKind* WindowTable::kind_of(std::string_view label) const {
    for (const auto& kind : kinds_)
        for (const auto& pattern : kind.label_patterns)
            if (label_matches(pattern, label)) return &kind;
    return nullptr;
}

namespace {
bool listed(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}
}  // namespace

bool WindowTable::allows_command(std::string_view label, std::string_view name) const {
    const WindowKind* kind = kind_of(label);
    return kind && (kind->everything || listed(kind->commands, name));
}

bool WindowTable::allows_event(std::string_view label, EventUse use, std::string_view event) const {
    const WindowKind* kind = kind_of(label);
    if (!kind) return false;
    return kind->everything || listed(use == EventUse::listen ? kind->listens : kind->emits, event);
}

// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(AppHandle& app, const CommandRegistry& registry, const WindowTable& windows)
    : app_(app), registry_(registry), windows_(windows) {}

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string Dispatcher::not_allowed_text(std::string_view name, std::string_view label) {
    return fmt::format("{} not allowed for window {}", name, label);
}

void Dispatcher::log_refusal(std::string_view label, std::string_view what) {
    std::string key = fmt::format("{}\n{}", label, what);
    if (key.size() > kRefusalKeyBytes) key.resize(kRefusalKeyBytes);
    bool now_full = false;
    {
        std::lock_guard lock(refused_mutex_);
        if (refused_.contains(key)) return;
        if (refused_.size() < kRefusalsRemembered)
            refused_.insert(std::move(key));
        else if (refusals_full_)
            return;
        else
            refusals_full_ = now_full = true;
    }
    if (now_full) {
        log::warn(kLog,
                  "[ipc] {} farklı reddedilen çağrı yazıldı; yenileri artık günlüğe yazılmıyor",
                  kRefusalsRemembered);
        return;
    }
    log::warn(kLog, "[ipc] {} penceresinin {} reddedildi: pencere tablosunda yok", label, what);
}

bool Dispatcher::allows_event(std::string_view label, EventUse use, std::string_view event) {
    if (windows_.allows_event(label, use, event)) return true;
    log_refusal(label, fmt::format("{} olayını {}", event,
                                   use == EventUse::listen ? "dinlemesi" : "göndermesi"));
    return false;
}

bool Dispatcher::invoke_handler(Call call) {
    // Before the name is even looked up: a window learns nothing of commands it may not call.
    if (!windows_.allows_command(call.window_label, call.name)) {
        log_refusal(call.window_label, call.name + " çağrısı");
        call.responder.reject(ordered_json(not_allowed_text(call.name, call.window_label)));
        return true;
    }
    const CommandDef* def = registry_.find(call.name);
    if (!def) return false;

    if (def->kind == CommandKind::Sync) {
        CommandResult result;
        try {
            // The shared state is fetched before any key is read.
            if (def->takes_state != TakesState::no) (void)app_.state();
            auto args = read_arguments(*def, call);
            if (args) {
                StateContext ctx{&app_, call.window_label};
                result = def->sync(ctx, *args);
            } else {
                result = command_error(std::move(args.error()));
            }
        } catch (...) {
            result = internal_error(*def, std::current_exception());
        }
        answer(*def, call.responder, std::move(result));
        return true;
    }

    auto task = [](AppHandle* app, const CommandDef* def, Call call) -> Task<void> {
        CommandResult result;
        try {
            if (def->takes_state != TakesState::no) (void)app->state();
            auto args = read_arguments(*def, call);
            if (args) {
                // GCC 12 destroys prvalue arguments of a coroutine twice: pass named values only.
                StateContext ctx{app, call.window_label};
                result = co_await def->async(ctx, std::move(*args));
            } else {
                result = command_error(std::move(args.error()));
            }
        } catch (...) {
            result = internal_error(*def, std::current_exception());
        }
        answer(*def, call.responder, std::move(result));
    };
    app_.runtime().spawn(task(&app_, def, std::move(call)), def->name);
    return true;
}

}  // namespace nuvak
