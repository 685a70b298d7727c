#include "core/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// An answer of many members (a ledger mirror of 100,000 entries is 25 MB of text) is written on
// the blocking pool: the lane or task thread that made it goes on with the calls behind it.
constexpr std::size_t kWrittenAside = 4096;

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
                                    TakesState takes_state, CommandKind kind) {
    add(CommandDef{std::move(name), kind, takes_state, std::move(args), std::move(body), {}});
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

WindowTable::WindowTable(std::vector<WindowKind> kinds, EnginePassThrough engine)
    : kinds_(std::move(kinds)), engine_(std::move(engine)) {}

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

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// As URLSearchParams decodes: "+" is a space, a "%" without two hex digits stays as it is.
std::string form_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
                   hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The path with "." and `extension` added unless it already ends so (ASCII case ignored).
std::string with_extension(const std::string& path, std::string_view extension) {
    std::string suffix = "." + std::string(extension);
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    if (path.size() >= suffix.size() &&
        lower(path.substr(path.size() - suffix.size())) == lower(suffix))
        return path;
    return path + suffix;
}

// The notes file beside an exported page: a dot that starts the file name is no extension.
std::string notes_beside(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    long s = slash == std::string::npos ? -1 : static_cast<long>(slash);
    long d = dot == std::string::npos ? -1 : static_cast<long>(dot);
    std::string stem = d > s + 1 ? path.substr(0, static_cast<std::size_t>(d)) : path;
    return stem + "-notlar.md";
}

const std::string* text_member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

std::optional<std::string> query_value(std::string_view url, std::string_view key) {
    auto q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    auto query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        auto name = form_decoded(pair.substr(0, eq));
        if (name != key) continue;
        return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::vector<std::string> paths_of_save_answer(const json& answer, const ordered_json& options) {
    if (!answer.is_string() || answer.get_ref<const std::string&>().empty()) return {};
    std::vector<std::string> pages{answer.get<std::string>()};
    if (options.is_object())
        if (auto filters = options.find("filters"); filters != options.end() && filters->is_array())
            for (const auto& f : *filters) {
                if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
                    continue;
                for (const auto& e : f["extensions"])
                    if (e.is_string() && !e.get_ref<const std::string&>().empty())
                        pages.push_back(with_extension(pages.front(), e.get<std::string>()));
            }
    std::vector<std::string> out;
    auto add = [&out](std::string p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    };
    for (const auto& p : pages) {
        add(p);
        add(notes_beside(p));
    }
    return out;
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

bool Dispatcher::refuse_builtin(std::string_view label, std::string_view cmd) {
    log_refusal(label, log::single_line(cmd) + " çağrısı");
    return false;
}

bool Dispatcher::allows_builtin(std::string_view label, std::string_view cmd,
                                const ordered_json& args) {
    const WindowKind* kind = windows_.kind_of(label);
    if (!kind) return refuse_builtin(label, cmd);
    if (!cmd.starts_with("window.") && !cmd.starts_with("dialog.")) return true;
    if (!kind->everything && !listed(kind->builtins, cmd)) return refuse_builtin(label, cmd);
    const std::string* target = text_member(args, "label");
    if (cmd == "window.create") {
        // A label of no kind may use nothing; the main window's label is never given again.
        const WindowKind* made = target ? windows_.kind_of(*target) : nullptr;
        if (made && !listed(kind->opens, made->name)) return refuse_builtin(label, cmd);
    } else if (cmd == "window.close" || cmd == "window.focus") {
        if (!target) return true;  // the shell answers the malformed call
        if (*target == label) return true;
        std::lock_guard lock(given_mutex_);
        auto it = given_.find(*target);
        if (it == given_.end() || it->second.opener != label) return refuse_builtin(label, cmd);
    }
    return true;
}

void Dispatcher::window_opened(std::string_view label, std::string_view opener,
                               std::string_view url) {
    const WindowKind* kind = windows_.kind_of(label);
    std::optional<std::string> id;
    if (kind && !kind->opened_for.empty()) id = query_value(url, kind->opened_for);
    std::lock_guard lock(given_mutex_);
    given_[std::string(label)] = Given{std::string(opener), std::move(id), {}};
}

void Dispatcher::window_closed(std::string_view label) {
    std::lock_guard lock(given_mutex_);
    if (auto it = given_.find(label); it != given_.end()) given_.erase(it);
    // A later window of the same label did not open what this one opened.
    for (auto& [l, given] : given_)
        if (given.opener == label) given.opener.clear();
}

void Dispatcher::save_dialog_answered(std::string_view label, const json& answer,
                                      const ordered_json& options) {
    auto paths = paths_of_save_answer(answer, options);
    if (paths.empty()) return;
    std::lock_guard lock(given_mutex_);
    auto& given = given_[std::string(label)];
    for (auto& p : paths) given.paths.insert(std::move(p));
}

std::optional<std::string> Dispatcher::refused_by_arguments(const WindowKind& kind,
                                                            const Call& call) {
    if (kind.everything) return std::nullopt;
    const auto* body = std::get_if<ordered_json>(&call.body);
    // Another body fails its reading: nothing of the command runs either way.
    if (!body || !body->is_object()) return std::nullopt;

    std::optional<std::string> id;
    std::set<std::string, std::less<>> paths;
    {
        std::lock_guard lock(given_mutex_);
        if (auto it = given_.find(call.window_label); it != given_.end()) {
            id = it->second.id;
            paths = it->second.paths;
        }
    }
    const auto& engine = windows_.engine();
    if (!engine.command.empty() && call.name == engine.command) {
        const std::string* type = text_member(*body, engine.type_key);
        if (!type) return std::nullopt;  // the reader refuses the call
        const EngineMessage* message = nullptr;
        for (const auto& m : kind.engine_messages)
            if (m.type == *type) message = &m;
        if (!message) return *type;
        if (!message->id_key.empty()) {
            auto payload = body->find(engine.payload_key);
            const std::string* named =
                payload == body->end() ? nullptr : text_member(*payload, message->id_key);
            if (!named || !id || *named != *id) return *type;
        }
    }
    for (const auto& bound : kind.bound_arguments) {
        if (bound.command != call.name) continue;
        const std::string* value = text_member(*body, bound.key);
        bool ok = value && (bound.to == BoundArgument::To::opened_id ? id && *value == *id
                                                                     : paths.contains(*value));
        if (!ok) return call.name;
    }
    return std::nullopt;
}

bool Dispatcher::invoke_handler(Call call) {
    // Before the name is even looked up: a window learns nothing of commands it may not call.
    if (!windows_.allows_command(call.window_label, call.name)) {
        log_refusal(call.window_label, log::single_line(call.name) + " çağrısı");
        call.responder.reject(ordered_json(not_allowed_text(call.name, call.window_label)));
        return true;
    }
    // Then what it names: an engine message, an id, a path. Refused alike, before it is sent.
    if (const WindowKind* kind = windows_.kind_of(call.window_label))
        if (auto refused = refused_by_arguments(*kind, call)) {
            log_refusal(call.window_label, log::single_line(*refused) + " çağrısı");
            call.responder.reject(ordered_json(not_allowed_text(*refused, call.window_label)));
            return true;
        }
    const CommandDef* def = registry_.find(call.name);
    if (!def) return false;

    // Bound here, in arrival order with set_current_user on this lane: a call made before a
    // change of doctor stays that doctor's on whatever lane it waits.
    auto asked_for = doctor::current();
    auto run_sync = [](AppHandle& app, const CommandDef& def, Call& call) {
        CommandResult result;
        try {
            // The shared state is fetched before any key is read.
            if (def.takes_state != TakesState::no) (void)app.state();
            auto args = read_arguments(def, call);
            if (args) {
                StateContext ctx{&app, call.window_label};
                result = def.sync(ctx, *args);
            } else {
                result = command_error(std::move(args.error()));
            }
        } catch (...) {
            result = internal_error(def, std::current_exception());
        }
        answer_from(app, def, call.responder, std::move(result));
    };
    if (def->kind == CommandKind::Sync) {
        run_sync(app_, *def, call);
        return true;
    }
    if (def->kind == CommandKind::Keyed) {
        asio::post(app_.runtime().keyed_lane(), [app = &app_, def, call = std::move(call), run_sync,
                                                 asked_for = std::move(asked_for)]() mutable {
            // Its paths, keys and accounts are those of the doctor it was sent for.
            doctor::ActingFor acting(std::move(asked_for));
            run_sync(*app, *def, call);
        });
        return true;
    }

    auto task = [](AppHandle* app, const CommandDef* def, Call call,
                   doctor::Binding asked_for) -> Task<void> {
        CommandResult result;
        try {
            if (def->takes_state != TakesState::no) (void)app->state();
            auto args = read_arguments(*def, call);
            if (args) {
                // GCC 12 destroys prvalue arguments of a coroutine twice: pass named values only.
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
