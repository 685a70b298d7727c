#include "services/consultation/consultation_service.hpp"

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "util/utf8.hpp"

namespace nuvak {

ConsultationService::ConsultationService(std::shared_ptr<platform::PowerAssertions> p)
    : power(std::move(p)), sleeper([](std::chrono::seconds d) { return sleep_for(d); }) {}

bool ConsultationService::consultation_watch_active() {
    bool polling_set = consultation::lock_recovering(polling)->has_value();
    return polling_set || night_duty.load(std::memory_order_relaxed);
}

void ConsultationService::automation_started() {
    running_automations.fetch_add(1, std::memory_order_acq_rel);
}

void ConsultationService::automation_finished() {
    auto n = running_automations.load(std::memory_order_acquire);
    while (n > 0 &&
           !running_automations.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

}  // namespace nuvak

namespace nuvak::consultation {

// ---- store ----------------------------------------------------------------------------------

Consultation* ConsultationStore::find(std::string_view id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &records_[it->second];
}

void ConsultationStore::insert(Consultation c) {
    index_.emplace(c.id, records_.size());
    records_.push_back(std::move(c));
}

std::optional<std::size_t> ConsultationStore::position(std::string_view id) const {
    auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

void ConsultationStore::retain(const std::function<bool(const Consultation&)>& keep) {
    retain_positions([&](std::size_t i) { return keep(records_[i]); });
}

void ConsultationStore::retain_positions(const std::function<bool(std::size_t)>& keep) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!keep(i)) {
            index_.erase(index_.find(std::string_view(records_[i].id)));
            continue;
        }
        if (out != i) {
            records_[out] = std::move(records_[i]);
            index_.find(std::string_view(records_[out].id))->second = out;
        }
        ++out;
    }
    records_.resize(out);
}

void ConsultationStore::clear() {
    records_.clear();
    index_.clear();
    vanished_read_.clear();
}

void ConsultationStore::remember_read_mark(std::string id,
                                           std::chrono::steady_clock::time_point vanished_at) {
    vanished_read_.insert_or_assign(std::move(id), vanished_at);
}

bool ConsultationStore::recall_read_mark(std::string_view id) {
    auto it = vanished_read_.find(id);
    if (it == vanished_read_.end()) return false;
    vanished_read_.erase(it);
    return true;
}

void ConsultationStore::forget_read_marks_before(std::chrono::steady_clock::time_point now) {
    std::erase_if(vanished_read_,
                  [&](const auto& entry) { return now - entry.second >= kReadMarkMemory; });
}

void SleepAssertion::release() {
    for (auto h : std::exchange(handles_, {}))
        if (power_) power_->release(h);
}

SleepAssertionRequest night_duty_request() {
    return SleepAssertionRequest{"Nuvak nöbet modu — konsültasyon polling aktif",
                                 "Nuvak",
                                 "com.nuvak.desktop",
                                 false,
                                 true,
                                 true};
}

std::size_t count_pending(const std::vector<Consultation>& list) {
    std::size_t n = 0;
    for (const auto& c : list) n += c.status == Status::Pending;
    return n;
}

std::size_t merge_consultations(ConsultationService& service,
                                const std::vector<Consultation>& fetched) {
    const auto now = service.steady_now();
    auto store = lock_recovering(service.store);
    store->forget_read_marks_before(now);
    // Which stored records this fetch holds, by place: the sweep below needs no second lookup.
    std::vector<char> in_fetch(store->size(), 0);
    for (const auto& f : fetched) {
        if (auto at = store->position(f.id)) {
            in_fetch[*at] = 1;
            Consultation* known = &store->at(*at);
            known->receivedAt = f.receivedAt;
            known->department = f.department;
            known->patientRef = f.patientRef;
            known->priority = f.priority;
            known->status = f.status;
            known->requestingDept = f.requestingDept;
            known->requestingBranch = f.requestingBranch;
            known->patientAge = f.patientAge;
            known->triage = f.triage;
            if (!f.istemSebebi.empty()) known->istemSebebi = f.istemSebebi;
            // The marks are the doctor's: a fetch never changes them.
        } else {
            Consultation c = f;
            // A request that vanished and came back keeps the read mark it had.
            if (store->recall_read_mark(c.id)) c.notificationRead = true;
            store->insert(std::move(c));
            in_fetch.push_back(1);
        }
    }
    const auto& records = store->records();
    std::size_t pending = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
        pending += in_fetch[i] && records[i].status == Status::Pending;
    // Only pending requests vanish with the HBYS's list; answered ones stay until cleared.
    store->retain_positions([&](std::size_t i) {
        if (in_fetch[i] || records[i].status != Status::Pending) return true;
        if (records[i].notificationRead) store->remember_read_mark(records[i].id, now);
        return false;
    });
    return pending;
}

std::vector<ConsultationView> snapshot_consultations(ConsultationService& service) {
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto store = lock_recovering(service.store);
    std::vector<ConsultationView> out;
    out.reserve(store->size());
    for (const auto& c : store->records()) out.push_back(to_consultation_view(c, now));
    return out;
}

// ---- events ---------------------------------------------------------------------------------

void emit_json_event(AppHandle& app, std::string_view name, const ordered_json& payload) {
    try {
        app.emit(name, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped; the watch goes on.
    }
}

void emit_consultations_updated(AppHandle& app, const std::vector<ConsultationView>& views) {
    emit_json_event(app, "consultation:updated", views_to_json(views));
}

std::string event_time() {
    return util::rfc3339_auto_offset(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// ---- fetch ----------------------------------------------------------------------------------

Task<std::expected<ordered_json, SidecarError>> fetch_consultations(
    std::shared_ptr<SidecarService> sidecar, std::string account_id, std::string base_url,
    std::uint32_t birim_id) {
    if (!sidecar) co_return std::unexpected(SidecarError::not_running());
    ordered_json payload{{"accountId", std::move(account_id)},
                         {"baseUrl", std::move(base_url)},
                         {"birimId", birim_id}};
    // Named arguments: GCC 12 destroys temporaries passed to a coroutine twice.
    std::string type = "consultation.fetch";
    std::optional<std::chrono::milliseconds> timeout = kFetchTimeout;
    co_return co_await send_engine_request(std::move(sidecar), std::move(type), std::move(payload),
                                           timeout);
}

std::expected<std::vector<Consultation>, ParseFailure> read_fetch_payload(const json& payload) {
    static const json kNull;
    const json* list = &kNull;
    if (payload.is_object()) {
        auto it = payload.find("consultations");
        if (it != payload.end()) list = &*it;
    }
    auto parsed = parse_consultations(*list);
    if (!parsed) return std::unexpected(ParseFailure{parsed.error(), describe_json_shape(payload)});
    return std::move(*parsed);
}

Task<std::expected<std::uint64_t, std::string>> fetch_now(
    std::shared_ptr<ConsultationService> service, std::shared_ptr<SidecarService> sidecar,
    AppHandle& app, std::string hbys_url, std::string account_id, std::uint32_t birim_id) {
    if (util::trim(hbys_url).empty()) co_return std::unexpected(std::string(text::kNoHbysUrl));
    auto reply = co_await fetch_consultations(std::move(sidecar), std::move(account_id),
                                              std::move(hbys_url), birim_id);
    if (!reply) co_return std::unexpected(format_sidecar_error(reply.error()));
    auto fetched = read_fetch_payload(*reply);
    if (!fetched)
        co_return std::unexpected(fmt::format("parse error: {} (payload şekli: {})",
                                              fetched.error().error, fetched.error().shape));
    const auto pending = merge_consultations(*service, *fetched);
    emit_consultations_updated(app, snapshot_consultations(*service));
    co_return pending;
}

}  // namespace nuvak::consultation
