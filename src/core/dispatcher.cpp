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

thread_local Runtime* t_keyed_lane_runtime = nullptr;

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

Runtime* keyed_lane_runtime() {
    return t_keyed_lane_runtime;
}

OnKeyedLane::OnKeyedLane(Runtime& runtime) : before_(t_keyed_lane_runtime) {
    t_keyed_lane_runtime = &runtime;
}

OnKeyedLane::~OnKeyedLane() {
    t_keyed_lane_runtime = before_;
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

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

const std::string* text_member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(AppHandle& app, const CommandRegistry& registry, const WindowTable& windows)
    : app_(app), registry_(registry), windows_(windows) {
    if (const auto& watch = windows_.policy().watch_doctor)
        doctor_watch_ =
            watch([this](const std::optional<std::string>&) { close_windows_of_doctors_gone(); });
}

void Dispatcher::set_window_closer(std::function<void(std::string label)> close) {
    std::lock_guard lock(given_mutex_);
    close_window_ = std::move(close);
}

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string Dispatcher::not_allowed_text(std::string_view name, std::string_view label) {
    return fmt::format("{} not allowed for window {}", name, label);
}

std::string_view Dispatcher::why_text(Why why) {
    switch (why) {
        case Why::no_kind:
            return "pencere tablosunda yok";
        case Why::kind:
            return "pencerenin türüne izin verilmiyor";
        case Why::object:
            return "pencerenin açıldığı nesneye ait değil";
        case Why::doctor_left:
            return "pencerenin hekimi oturumdan ayrıldı";
    }
    return "";
}

void Dispatcher::log_refusal(std::string_view label, std::string_view what, Why why, bool command) {
    const std::string window = std::string(label.substr(0, kRefusalKeyBytes)) + '\n';
    if (command) {
        // The table's names are few: each window's refusals of them are all kept and counted.
        std::string key = window + std::string(what) + '\n' + std::to_string(static_cast<int>(why));
        std::uint64_t count = 0;
        {
            std::lock_guard lock(refused_mutex_);
            count = ++refused_commands_[key];
        }
        if ((count & (count - 1)) != 0) return;
        if (count == 1)
            log::warn(kLog, "[ipc] {} penceresinin {} reddedildi: {}", label, what, why_text(why));
        else
            log::warn(kLog, "[ipc] {} penceresinin {} yine reddedildi: {} ({}. kez)", label, what,
                      why_text(why), count);
        return;
    }
    // Remembered by window: each window's names under "<label>\n", and "<label>\n" alone once the
    // line saying that its memo is full was written. A page that invents names without end fills
    // only its own window's memo; the other windows' refusals are still logged.
    std::string key = window + std::string(what.substr(0, kRefusalKeyBytes));
    bool now_full = false;
    {
        std::lock_guard lock(refused_mutex_);
        if (refused_.contains(key)) return;
        // The window's own key sorts before its names.
        const auto first = refused_.lower_bound(window);
        if (first != refused_.end() && *first == window) return;
        std::size_t names = 0;
        for (auto it = first; it != refused_.end() && it->starts_with(window); ++it) ++names;
        if (names < kRefusalsRemembered) {
            refused_.insert(std::move(key));
        } else {
            refused_.insert(window);
            now_full = true;
        }
    }
    if (now_full) {
        log::warn(kLog,
                  "[ipc] {} penceresinin {} farklı reddedilen çağrısı yazıldı; yenileri artık "
                  "günlüğe yazılmıyor",
                  label, kRefusalsRemembered);
        return;
    }
    log::warn(kLog, "[ipc] {} penceresinin {} reddedildi: {}", label, what, why_text(why));
}

doctor::Binding Dispatcher::doctor_now() const {
    const auto& signed_in = windows_.policy().doctor;
    return signed_in ? signed_in() : doctor::Binding{};
}

bool Dispatcher::doctor_left(std::string_view label, const WindowKind& kind,
                             const doctor::Binding& now) {
    if (!kind.for_doctor) return false;
    std::lock_guard lock(given_mutex_);
    auto it = given_.find(label);
    // Bound at its opening; a window no window opened was bound to no one.
    if (it == given_.end() || !it->second.for_doctor) return false;
    // By turn: after A, B and A again, a window of A's first turn is not A's now.
    return it->second.doctor.turn != now.turn;
}

void Dispatcher::close_windows_of_doctors_gone() {
    // Heard while the leaving doctor's turn ends, before the next one begins: every window opened
    // for a doctor belongs to that turn or an earlier one, so each of them goes.
    std::vector<std::string> gone;
    std::function<void(std::string)> close;
    {
        std::lock_guard lock(given_mutex_);
        close = close_window_;
        for (const auto& [label, given] : given_)
            if (given.for_doctor) gone.push_back(label);
    }
    if (!gone.empty())
        log::info(kLog, "[ipc] hekim değişti: önceki hekim için açılan {} pencere kapatılıyor",
                  gone.size());
    if (close)
        for (auto& label : gone) close(std::move(label));
}

bool Dispatcher::allows_event(std::string_view label, EventUse use, std::string_view event) {
    const WindowKind* kind = windows_.kind_of(label);
    Why why = kind ? Why::kind : Why::no_kind;
    if (windows_.allows_event(label, use, event)) {
        if (!doctor_left(label, *kind, doctor_now())) return true;
        why = Why::doctor_left;
    }
    log_refusal(
        label,
        fmt::format("{} olayını {}", event, use == EventUse::listen ? "dinlemesi" : "göndermesi"),
        why);
    return false;
}

bool Dispatcher::refuse_builtin(std::string_view label, std::string_view cmd, Why why) {
    log_refusal(label, log::single_line(cmd) + " çağrısı", why);
    return false;
}

bool Dispatcher::allows_builtin(std::string_view label, std::string_view cmd,
                                const ordered_json& args) {
    const WindowKind* kind = windows_.kind_of(label);
    if (!kind) return refuse_builtin(label, cmd, Why::no_kind);
    const std::string* target = text_member(args, "label");
    // Once its doctor has left, a window may only close itself.
    if (!(cmd == "window.close" && target && *target == label) &&
        doctor_left(label, *kind, doctor_now()))
        return refuse_builtin(label, cmd, Why::doctor_left);
    if (cmd == "event.emit" || cmd == "event.emit_to") {
        const std::string* event = text_member(args, "event");
        for (const auto& bound : kind->bound_events) {
            if (!event || *event != bound.event) continue;
            const std::string* named = nullptr;
            if (auto payload = args.find("payload"); payload != args.end())
                named = text_member(*payload, bound.key);
            std::lock_guard lock(given_mutex_);
            auto it = given_.find(label);
            if (!named || it == given_.end() || !it->second.id || *named != *it->second.id)
                return refuse_builtin(label, cmd, Why::object);
        }
        return true;
    }
    if (!cmd.starts_with("window.") && !cmd.starts_with("dialog.")) return true;
    if (!kind->everything && !listed(kind->builtins, cmd))
        return refuse_builtin(label, cmd, Why::kind);
    if (cmd == "window.create") {
        // A label of no kind may use nothing; the main window's label is never given again.
        const WindowKind* made = target ? windows_.kind_of(*target) : nullptr;
        if (made && !listed(kind->opens, made->name)) return refuse_builtin(label, cmd, Why::kind);
    } else if (cmd == "window.close" || cmd == "window.focus") {
        if (!target) return true;  // the shell answers the malformed call
        if (*target == label) return true;
        std::lock_guard lock(given_mutex_);
        auto it = given_.find(*target);
        if (it == given_.end() || it->second.opener != label)
            return refuse_builtin(label, cmd, Why::object);
    }
    return true;
}

void Dispatcher::window_opened(std::string_view label, std::string_view opener,
                               std::string_view url) {
    const WindowKind* kind = windows_.kind_of(label);
    const auto& policy = windows_.policy();
    Given given{std::string(opener), {}, false, {}, {}, {}};
    if (kind && !kind->opened_for.empty() && policy.address_value)
        given.id = policy.address_value(url, kind->opened_for);
    if (kind && kind->for_doctor) {
        given.for_doctor = true;
        given.doctor = doctor_now();
    }
    std::lock_guard lock(given_mutex_);
    given_[std::string(label)] = std::move(given);
}

void Dispatcher::window_closed(std::string_view label) {
    {
        std::lock_guard lock(given_mutex_);
        if (auto it = given_.find(label); it != given_.end()) given_.erase(it);
        // A later window of the same label did not open what this one opened.
        for (auto& [l, given] : given_)
            if (given.opener == label) given.opener.clear();
    }
    // Its refusals were counted for it alone.
    const std::string window = std::string(label.substr(0, kRefusalKeyBytes)) + '\n';
    std::lock_guard lock(refused_mutex_);
    auto it = refused_commands_.lower_bound(window);
    while (it != refused_commands_.end() && it->first.starts_with(window))
        it = refused_commands_.erase(it);
}

std::expected<json, std::string> Dispatcher::save_dialog_answered(std::string_view label,
                                                                  const json& answer,
                                                                  const SaveDialog& shown) {
    if (!answer.is_string() || answer.get_ref<const std::string&>().empty()) return answer;
    auto path = shown.answer_path(answer.get<std::string>());
    if (!path) return std::unexpected(std::move(path.error()));
    if (!shown.purpose || !shown.purpose->grants) return json(std::move(*path));
    auto paths = shown.purpose->grants(*path);
    std::lock_guard lock(given_mutex_);
    // Only a window opened by another keeps grants; one that is gone is given nothing, so no
    // later window of its label inherits them (the shell ends a gone window's dialog unanswered).
    auto it = given_.find(label);
    if (it != given_.end())
        for (auto& p : paths) it->second.paths.insert(std::move(p));
    return json(std::move(*path));
}

std::optional<Dispatcher::Refused> Dispatcher::refused_by_arguments(const WindowKind& kind,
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
        if (!message) return Refused{*type, Why::kind};
        if (!message->id_key.empty()) {
            auto payload = body->find(engine.payload_key);
            const std::string* named =
                payload == body->end() ? nullptr : text_member(*payload, message->id_key);
            if (!named || !id || *named != *id) return Refused{*type, Why::object};
        }
    }
    for (const auto& bound : kind.bound_arguments) {
        if (bound.command != call.name) continue;
        const std::string* value = text_member(*body, bound.key);
        bool ok = false;
        switch (bound.to) {
            case BoundArgument::To::opened_id:
                ok = value && id && *value == *id;
                break;
            case BoundArgument::To::chosen_path:
                ok = value && paths.contains(*value);
                break;
            // Read on the command's lane; only its presence here.
            case BoundArgument::To::member:
                ok = value && id;
                break;
        }
        if (!ok) return Refused{call.name, Why::object};
    }
    return std::nullopt;
}

std::function<std::optional<std::string>()> Dispatcher::refused_on_lane(
    const WindowKind& kind, const Call& call, const doctor::Binding& asked_for) {
    if (kind.everything) return {};
    std::vector<std::string> values;
    if (const auto* body = std::get_if<ordered_json>(&call.body); body && body->is_object())
        for (const auto& bound : kind.bound_arguments)
            if (bound.command == call.name && bound.to == BoundArgument::To::member)
                if (const std::string* value = text_member(*body, bound.key))
                    values.push_back(*value);
    if (values.empty()) return {};
    // The object the window was opened for, and what it was found to hold, as they were when
    // the call arrived; the window may have closed by the time the lane reaches the call.
    std::optional<std::string> id;
    std::optional<std::set<std::string, std::less<>>> members;
    std::uint64_t turn = 0;
    {
        std::lock_guard lock(given_mutex_);
        if (auto it = given_.find(call.window_label); it != given_.end()) {
            id = it->second.id;
            members = it->second.members;
            turn = it->second.doctor.turn;
        }
    }
    return [this, &kind, label = call.window_label, name = call.name, values = std::move(values),
            id = std::move(id), members = std::move(members), turn,
            asked_for]() mutable -> std::optional<std::string> {
        if (!id) return name;
        if (!members) {
            // Read here, in the tree of the doctor the call was made for.
            const auto& read = windows_.policy().members;
            members.emplace(read ? read(kind, *id, asked_for)
                                 : std::set<std::string, std::less<>>{});
            // Kept once found: what an object holds does not change while a window shows it.
            if (!members->empty()) {
                std::lock_guard lock(given_mutex_);
                if (auto it = given_.find(label);
                    it != given_.end() && it->second.id == id && it->second.doctor.turn == turn)
                    it->second.members = members;
            }
        }
        for (const auto& v : values)
            if (!members->contains(v)) return name;
        return std::nullopt;
    };
}

bool Dispatcher::refuse_on_lane(const std::function<std::optional<std::string>()>& check,
                                Call& call) {
    if (!check) return false;
    std::optional<std::string> refused;
    try {
        refused = check();
    } catch (...) {
        refused = call.name;  // what the object holds could not be read: nothing of it is given
    }
    if (!refused) return false;
    log_refusal(call.window_label, log::single_line(*refused) + " çağrısı", Why::object, true);
    call.responder.reject(ordered_json(not_allowed_text(*refused, call.window_label)));
    return true;
}

std::optional<std::string> Dispatcher::bind_named_doctor(const CommandDef& def, Call& call,
                                                         const doctor::Binding& bound) {
    const auto& policy = windows_.policy();
    if (policy.doctor_keys.empty() || listed(policy.names_the_next_doctor, def.name))
        return std::nullopt;
    auto* body = std::get_if<ordered_json>(&call.body);
    // Another body fails its reading.
    if (!body || !body->is_object()) return std::nullopt;
    const bool sign_in_step = !bound.user && listed(policy.sign_in_steps, def.name);
    for (const auto& spec : def.args) {
        if (!listed(policy.doctor_keys, spec.key)) continue;
        auto it = body->find(spec.key);
        if (it == body->end() || it->is_null()) {
            // None named: the doctor the call was made for (nobody: left out, as it was).
            if (bound.user) (*body)[spec.key] = *bound.user;
            continue;
        }
        // A value of another type is the reader's to refuse.
        if (!it->is_string()) continue;
        if (sign_in_step) continue;
        if (!bound.user || it->get_ref<const std::string&>() != *bound.user)
            return std::string(kOtherDoctor);
    }
    return std::nullopt;
}

bool Dispatcher::invoke_handler(Call call) {
    const CommandDef* def = registry_.find(call.name);
    const WindowKind* kind = windows_.kind_of(call.window_label);
    // Before the name is even looked up: a window learns nothing of commands it may not call.
    if (!windows_.allows_command(call.window_label, call.name)) {
        log_refusal(call.window_label, log::single_line(call.name) + " çağrısı",
                    kind ? Why::kind : Why::no_kind, def != nullptr);
        call.responder.reject(ordered_json(not_allowed_text(call.name, call.window_label)));
        return true;
    }
    // Bound here, in arrival order with set_current_user on this lane: a call made before a
    // change of doctor stays that doctor's on whatever lane it waits, and is judged by what its
    // window was given then.
    auto asked_for = doctor::signed_in();
    // Then whose it is and what it names: a window whose doctor has left, an engine message,
    // an id, a path. Refused alike, before it is sent.
    std::function<std::optional<std::string>()> lane_check;
    if (kind) {
        auto refused = doctor_left(call.window_label, *kind, doctor_now())
                           ? std::optional<Refused>(Refused{call.name, Why::doctor_left})
                           : refused_by_arguments(*kind, call);
        if (refused) {
            // An engine message's type is the page's text: it keeps the invented names' budget.
            log_refusal(call.window_label, log::single_line(refused->name) + " çağrısı",
                        refused->why, registry_.find(refused->name) != nullptr);
            call.responder.reject(ordered_json(not_allowed_text(refused->name, call.window_label)));
            return true;
        }
        lane_check = refused_on_lane(*kind, call, asked_for);
    }
    if (!def) return false;
    // A command that names a doctor answers only for the doctor of the call.
    if (auto other = bind_named_doctor(*def, call, asked_for)) {
        log::warn(kLog,
                  "[ipc] {} penceresinin {} çağrısı reddedildi: başka bir hekimi adlandırıyor",
                  call.window_label, def->name);
        call.responder.reject(ordered_json(*other));
        return true;
    }

    // A text the strict reader refused is answered at once, whatever lane its command runs on:
    // nothing of it would run there, and a page's next call must not overtake its answer.
    if (std::holds_alternative<Call::Unparsable>(call.body)) {
        answer_from(app_, *def, call.responder, command_error(read_arguments(*def, call).error()));
        return true;
    }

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
    if (def->kind == CommandKind::Sync) {
        if (!refuse_on_lane(lane_check, call)) run_sync(app_, *def, call, asked_for);
        return true;
    }
    if (def->kind == CommandKind::Keyed || def->kind == CommandKind::Keychain) {
        auto& lane = def->kind == CommandKind::Keyed ? app_.runtime().keyed_lane()
                                                     : app_.runtime().keychain_lane();
        const bool keyed = def->kind == CommandKind::Keyed;
        asio::post(lane, [this, app = &app_, def, call = std::move(call), run_sync, lane_check,
                          asked_for = std::move(asked_for), keyed]() mutable {
            // Its paths, keys and accounts, and the object its window holds, are those of the
            // doctor it was sent for: the body receives that binding, whoever is signed in now.
            std::optional<OnKeyedLane> on_lane;
            if (keyed) on_lane.emplace(app->runtime());
            if (!refuse_on_lane(lane_check, call)) run_sync(*app, *def, call, asked_for);
        });
        return true;
    }
    // No asynchronous command of the table has arguments bound to an object's members; one
    // that had would be checked here, on the command lane.
    if (refuse_on_lane(lane_check, call)) return true;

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
