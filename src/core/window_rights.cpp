#include "core/window_rights.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/command.hpp"
#include "core/log.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::dispatcher";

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

WindowRights::WindowRights(const WindowTable& windows) : windows_(windows) {}

void WindowRights::set_window_closer(std::function<void(std::string label)> close) {
    auto held = windows_given_.lock();
    held->close = std::move(close);
}

std::string WindowRights::not_allowed_text(std::string_view name, std::string_view label) {
    return fmt::format("{} not allowed for window {}", name, label);
}

std::string_view WindowRights::why_text(Why why) {
    switch (why) {
        case Why::no_kind:
            return "pencere tablosunda yok";
        case Why::kind:
            return "pencerenin türüne izin verilmiyor";
        case Why::object:
            return "pencerenin açıldığı nesneye ait değil";
        case Why::doctor_left:
            return "pencerenin hekimi oturumdan ayrıldı";
        case Why::not_passed:
            return "motor mesajı sayfadan doğrudan gönderilemez";
    }
    return "";
}

void WindowRights::log_refusal(std::string_view label, std::string_view what, Why why,
                               bool command) const {
    const std::string window = std::string(label.substr(0, kRefusalKeyBytes)) + '\n';
    if (command) {
        // The table's names are few: each window's refusals of them are all kept and counted.
        std::string key = window + std::string(what) + '\n' + std::to_string(static_cast<int>(why));
        std::uint64_t count = 0;
        {
            auto held = refusals_.lock();
            count = ++held->commands[key];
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
        auto held = refusals_.lock();
        if (held->names.contains(key)) return;
        // The window's own key sorts before its names.
        const auto first = held->names.lower_bound(window);
        if (first != held->names.end() && *first == window) return;
        std::size_t names = 0;
        for (auto it = first; it != held->names.end() && it->starts_with(window); ++it) ++names;
        if (names < kRefusalsRemembered) {
            held->names.insert(std::move(key));
        } else {
            held->names.insert(window);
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

doctor::Binding WindowRights::doctor_now() const {
    const auto& signed_in = windows_.policy().doctor;
    return signed_in ? signed_in() : doctor::Binding{};
}

bool WindowRights::doctor_left(std::string_view label, const WindowKind& kind,
                               const doctor::Binding& now) const {
    if (!kind.for_doctor) return false;
    auto held = windows_given_.lock();
    auto it = held->given.find(label);
    // Bound at its opening; a window no window opened was bound to no one.
    if (it == held->given.end() || !it->second.for_doctor) return false;
    // By turn: after A, B and A again, a window of A's first turn is not A's now.
    return it->second.doctor.turn != now.turn;
}

bool WindowRights::allows_event(std::string_view label, EventUse use,
                                std::string_view event) const {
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

bool WindowRights::refuse_builtin(std::string_view label, std::string_view cmd, Why why) const {
    log_refusal(label, log::single_line(cmd) + " çağrısı", why);
    return false;
}

bool WindowRights::allows_builtin(std::string_view label, std::string_view cmd,
                                  const ordered_json& args) const {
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
            auto held = windows_given_.lock();
            auto it = held->given.find(label);
            if (!named || it == held->given.end() || !it->second.id || *named != *it->second.id)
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
        auto held = windows_given_.lock();
        auto it = held->given.find(*target);
        if (it == held->given.end() || it->second.opener != label)
            return refuse_builtin(label, cmd, Why::object);
    }
    return true;
}

void WindowRights::window_opened(std::string_view label, std::string_view opener,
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
    std::function<void(std::string)> close;
    {
        auto held = windows_given_.lock();
        close = held->close;
    }
    // A window opened for a doctor goes with their turn: its close is registered with the turn's
    // scope, which the change of doctor ends before the next doctor's turn begins. Opened while
    // that change is under way, for the turn that is ending, it is closed at once instead: either
    // way it does not stay on the next doctor's screen.
    bool closing = false;
    if (given.for_doctor && given.doctor.scope) {
        given.closed_at_change = given.doctor.scope->enlist([close, label = std::string(label)] {
            log::info(kLog,
                      "[ipc] hekim değişti: önceki hekim için açılan {} penceresi kapatılıyor",
                      log::single_line(label));
            if (close) close(label);
        });
        closing = !given.closed_at_change;
    }
    {
        auto held = windows_given_.lock();
        held->given[std::string(label)] = std::move(given);
    }
    if (closing) {
        log::info(kLog, "[ipc] hekim değişirken açılan {} penceresi kapatılıyor",
                  log::single_line(label));
        if (close) close(std::string(label));
    }
}

void WindowRights::window_closed(std::string_view label) {
    {
        auto held = windows_given_.lock();
        if (auto it = held->given.find(label); it != held->given.end()) held->given.erase(it);
        // A later window of the same label did not open what this one opened.
        for (auto& [l, given] : held->given)
            if (given.opener == label) given.opener.clear();
    }
    // Its refusals were counted and its invented names remembered for it alone: a long shift
    // opens a new report window for every run, and none of their memos outlives its window.
    const std::string window = std::string(label.substr(0, kRefusalKeyBytes)) + '\n';
    auto held = refusals_.lock();
    auto it = held->commands.lower_bound(window);
    while (it != held->commands.end() && it->first.starts_with(window))
        it = held->commands.erase(it);
    auto name = held->names.lower_bound(window);
    while (name != held->names.end() && name->starts_with(window)) name = held->names.erase(name);
}

std::expected<json, std::string> WindowRights::save_dialog_answered(std::string_view label,
                                                                    const json& answer,
                                                                    const SaveDialog& shown) {
    if (!answer.is_string() || answer.get_ref<const std::string&>().empty()) return answer;
    auto path = shown.answer_path(answer.get<std::string>());
    if (!path) return std::unexpected(std::move(path.error()));
    if (!shown.purpose || !shown.purpose->grants) return json(std::move(*path));
    auto paths = shown.purpose->grants(*path);
    auto held = windows_given_.lock();
    // Only a window opened by another keeps grants; one that is gone is given nothing, so no
    // later window of its label inherits them (the shell ends a gone window's dialog unanswered).
    auto it = held->given.find(label);
    if (it != held->given.end())
        for (auto& p : paths) it->second.paths.insert(std::move(p));
    return json(std::move(*path));
}

std::optional<WindowRights::Refused> WindowRights::refused_by_arguments(const WindowKind& kind,
                                                                        const Call& call) const {
    if (kind.everything) return std::nullopt;
    const auto* body = std::get_if<ordered_json>(&call.body);
    // Another body fails its reading: nothing of the command runs either way.
    if (!body || !body->is_object()) return std::nullopt;

    std::optional<std::string> id;
    std::set<std::string, std::less<>> paths;
    {
        auto held = windows_given_.lock();
        if (auto it = held->given.find(call.window_label); it != held->given.end()) {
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

std::function<std::optional<std::string>()> WindowRights::refused_on_lane(
    const WindowKind& kind, const Call& call, const doctor::Binding& asked_for) const {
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
        auto held = windows_given_.lock();
        if (auto it = held->given.find(call.window_label); it != held->given.end()) {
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
            // Read here, for the doctor the call was made for.
            const auto& read = windows_.policy().members;
            members.emplace(read ? read(kind, *id, asked_for)
                                 : std::set<std::string, std::less<>>{});
            // Kept once found: what an object holds does not change while a window shows it.
            if (!members->empty()) {
                auto held = windows_given_.lock();
                if (auto it = held->given.find(label); it != held->given.end() &&
                                                       it->second.id == id &&
                                                       it->second.doctor.turn == turn)
                    it->second.members = members;
            }
        }
        for (const auto& v : values)
            if (!members->contains(v)) return name;
        return std::nullopt;
    };
}

std::optional<std::string> LaneCheck::refusal() const {
    if (!check_) return std::nullopt;
    std::optional<std::string> refused;
    try {
        refused = check_();
    } catch (...) {
        refused = name_;  // what the object holds could not be read: nothing of it is given
    }
    if (!refused) return std::nullopt;
    rights_->log_refusal(label_, log::single_line(*refused) + " çağrısı", WindowRights::Why::object,
                         true);
    return WindowRights::not_allowed_text(*refused, label_);
}

std::optional<std::string> WindowRights::bind_named_doctor(const CommandDef& def, Call& call,
                                                           const doctor::Binding& bound) const {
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

std::optional<std::string> WindowRights::refused_engine_message(
    Call& call, const doctor::Binding& bound) const {
    const auto& engine = windows_.engine();
    if (engine.command.empty() || call.name != engine.command) return std::nullopt;
    auto* body = std::get_if<ordered_json>(&call.body);
    // Another body, or a type that is no text, fails its reading: nothing is sent either way.
    if (!body || !body->is_object()) return std::nullopt;
    const std::string* type = text_member(*body, engine.type_key);
    if (!type) return std::nullopt;
    const PassedMessage* passed = nullptr;
    for (const auto& m : engine.messages)
        if (label_matches(m.type, *type)) {
            passed = &m;
            break;
        }
    if (!passed) {
        // The type is the page's text: it keeps the invented names' budget.
        log_refusal(call.window_label, log::single_line(*type) + " motor mesajı", Why::not_passed);
        return std::string(kNotPassedThrough);
    }
    if (passed->doctor_key.empty()) return std::nullopt;
    auto payload = body->find(engine.payload_key);
    if (payload == body->end() || !payload->is_object()) return std::nullopt;
    auto named = payload->find(passed->doctor_key);
    if (named == payload->end() || named->is_null()) {
        // None named: the doctor the call was made for (nobody: left out, as it was).
        if (bound.user) (*payload)[passed->doctor_key] = *bound.user;
        return std::nullopt;
    }
    if (named->is_string() && bound.user && named->get_ref<const std::string&>() == *bound.user)
        return std::nullopt;
    log::warn(kLog,
              "[ipc] {} penceresinin {} motor mesajı reddedildi: başka bir hekimi adlandırıyor",
              call.window_label, log::single_line(*type));
    return std::string(kOtherDoctor);
}

std::expected<LaneCheck, std::string> WindowRights::judge(Call& call, const CommandDef* def,
                                                          const doctor::Binding& bound) const {
    const WindowKind* kind = windows_.kind_of(call.window_label);
    // Before the name is even looked up: a window learns nothing of commands it may not call.
    if (!windows_.allows_command(call.window_label, call.name)) {
        log_refusal(call.window_label, log::single_line(call.name) + " çağrısı",
                    kind ? Why::kind : Why::no_kind, def != nullptr);
        return std::unexpected(not_allowed_text(call.name, call.window_label));
    }
    LaneCheck on_lane;
    if (kind) {
        // Then whose it is and what it names: a window whose doctor has left, an engine message,
        // an id, a path. Refused alike, before it is sent.
        auto refused = doctor_left(call.window_label, *kind, doctor_now())
                           ? std::optional<Refused>(Refused{call.name, Why::doctor_left})
                           : refused_by_arguments(*kind, call);
        if (refused) {
            // An engine message's type is the page's text: it keeps the invented names' budget.
            log_refusal(call.window_label, log::single_line(refused->name) + " çağrısı",
                        refused->why, def != nullptr && refused->name == call.name);
            return std::unexpected(not_allowed_text(refused->name, call.window_label));
        }
        if (auto refused = refused_engine_message(call, bound))
            return std::unexpected(std::move(*refused));
        on_lane.rights_ = this;
        on_lane.label_ = call.window_label;
        on_lane.name_ = call.name;
        on_lane.check_ = refused_on_lane(*kind, call, bound);
    }
    if (!def) return on_lane;
    // A command that names a doctor answers only for the doctor of the call.
    if (auto other = bind_named_doctor(*def, call, bound)) {
        log::warn(kLog,
                  "[ipc] {} penceresinin {} çağrısı reddedildi: başka bir hekimi adlandırıyor",
                  call.window_label, def->name);
        return std::unexpected(std::move(*other));
    }
    return on_lane;
}

}  // namespace nuvak
