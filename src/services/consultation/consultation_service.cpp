/*
 * Serves the consultation watch's commands, each taking the store's lock only for its own step,
 * and ties the watch to one doctor's turn. serve registers with that turn's scope so that the
 * scope's end calls end_watch, and it re-registers only when the turn changes. The member
 * fetch_now hands a share of the service to the free coroutine, which checks the address, awaits
 * one fetch and merge, and turns each kind of failure into text. SleepAssertion gives its power
 * handles back.
 */
#include "services/consultation/consultation_service.hpp"

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "core/doctor.hpp"
#include "services/hbys/hbys_session.hpp"
#include "util/utf8.hpp"

namespace nuvak {

// The default sleeper just wraps sleep_for, and tests replace it.
ConsultationService::ConsultationService(std::shared_ptr<platform::PowerAssertions> p)
    : power_(std::move(p)), sleeper_([](std::chrono::seconds d) { return sleep_for(d); }) {}

std::vector<consultation::ConsultationView> ConsultationService::snapshot() {
    // Taken once, before the lock, so every view in one snapshot is aged against the same instant.
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto held = consultation::lock_recovering(store_);
    std::vector<consultation::ConsultationView> out;
    out.reserve(held->size());
    for (const auto& c : held->records()) out.push_back(consultation::to_consultation_view(c, now));
    return out;
}

void ConsultationService::read_records(
    const std::function<void(const consultation::ConsultationStore::Records&)>& read) {
    auto held = consultation::lock_recovering(store_);
    // `read` runs while the store's lock is held, so a call back into the service would try to
    // take that lock again.
    read(held->records());
}

bool ConsultationService::mark_read(std::string_view id, bool read) {
    auto held = consultation::lock_recovering(store_);
    consultation::Consultation* c = held->find(id);
    if (!c) return false;
    c->notificationRead = read;
    return true;
}

void ConsultationService::mark_read(const std::vector<std::string>& ids) {
    auto held = consultation::lock_recovering(store_);
    for (const auto& id : ids)
        if (auto* c = held->find(id)) c->notificationRead = true;
}

void ConsultationService::clear() {
    consultation::lock_recovering(store_)->clear();
}

std::size_t ConsultationService::pending_count() {
    return consultation::lock_recovering(store_)->pending();
}

std::size_t ConsultationService::merge(const std::vector<consultation::Consultation>& fetched) {
    // The clock is read before the lock, so the merge's time does not include any wait for the
    // lock.
    const auto now = steady_now_();
    return consultation::lock_recovering(store_)->merge(fetched, now);
}

bool ConsultationService::serve(const doctor::Binding& doctor, Runtime& runtime) {
    return serve(doctor, doctor::scope_of(doctor), runtime);
}

bool ConsultationService::serve(const doctor::Binding& doctor,
                                const std::shared_ptr<doctor::Scope>& scope, Runtime& runtime) {
    doctor::Scope::Enlisted replaced;  // let go once the lock is given back
    std::lock_guard lock(serve_mutex_);
    // For the turn already served, nothing is registered again; the answer only tells whether that
    // scope is still live.
    if (served_turn_ == doctor.turn) return !scope->ended();
    // A weak share keeps the registration from holding the service alive, and the callback does
    // nothing once the service is gone.
    std::weak_ptr<ConsultationService> self = weak_from_this();
    Runtime* on = &runtime;
    auto enlisted = scope->enlist([self, on] {
        if (auto watch = self.lock()) watch->end_watch(*on);
    });
    // When the scope has ended, the earlier registration and turn are left as they were.
    if (!enlisted) return false;
    replaced = std::exchange(served_, std::move(*enlisted));
    served_turn_ = doctor.turn;
    return true;
}

Task<std::expected<std::uint64_t, std::string>> ConsultationService::fetch_now(
    std::shared_ptr<SidecarService> sidecar, AppHandle& app, doctor::Binding asked_for,
    std::string hbys_url, std::string account_id, std::uint32_t birim_id) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto self = shared_from_this();
    // `self` is passed so the service outlives every suspension of the fetch.
    return consultation::fetch_now(std::move(self), std::move(sidecar), app, std::move(asked_for),
                                   std::move(hbys_url), std::move(account_id), birim_id);
}

bool ConsultationService::consultation_watch_active() {
    // The polling lock is let go at the end of this statement, before the night-duty flag is read.
    bool polling_set = consultation::lock_recovering(polling_)->has_value();
    return polling_set || night_duty_.load(std::memory_order_relaxed);
}

}  // namespace nuvak

namespace nuvak::consultation {

void SleepAssertion::release() {
    // Exchanging the handles out makes a second release, or one on a moved-from object whose
    // `power_` is empty, do nothing.
    for (auto h : std::exchange(handles_, {}))
        if (power_) power_->release(h);
}

SleepAssertionRequest night_duty_request() {
    // The display may still sleep, while idle and system sleep are prevented.
    return SleepAssertionRequest{"Nuvak nöbet modu — konsültasyon polling aktif",
                                 "Nuvak",
                                 "com.nuvak.desktop",
                                 false,
                                 true,
                                 true};
}

Task<std::expected<std::uint64_t, std::string>> fetch_now(
    std::shared_ptr<ConsultationService> service, std::shared_ptr<SidecarService> sidecar,
    AppHandle& app, doctor::Binding asked_for, std::string hbys_url, std::string account_id,
    std::uint32_t birim_id) {
    // The address is trimmed first, so one of only spaces also fails, before any fetch is made.
    if (util::trim(hbys_url).empty()) co_return std::unexpected(std::string(text::kNoHbysUrl));
    auto merged = co_await fetch_and_merge(*service, std::move(sidecar), app, std::move(asked_for),
                                           std::move(account_id), std::move(hbys_url), birim_id);
    if (!merged) {
        // A doctor change becomes the fixed doctor::kDoctorChanged text, and any other engine
        // error is formatted. The only other failure is a parse failure, reported with its
        // payload's shape.
        if (const auto* e = std::get_if<SidecarError>(&merged.error()))
            co_return std::unexpected(hbys::is_doctor_changed(*e)
                                          ? std::string(doctor::kDoctorChanged)
                                          : format_sidecar_error(*e));
        const auto& bad = std::get<ParseFailure>(merged.error());
        co_return std::unexpected(
            fmt::format("parse error: {} (payload şekli: {})", bad.error, bad.shape));
    }
    co_return *merged;
}

}  // namespace nuvak::consultation
