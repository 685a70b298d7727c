#include "services/consultation/consultation_service.hpp"

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "services/consultation/consultation_polling.hpp"
#include "util/utf8.hpp"

namespace nuvak {

ConsultationService::ConsultationService(std::shared_ptr<platform::PowerAssertions> p)
    : power(std::move(p)), sleeper([](std::chrono::seconds d) { return sleep_for(d); }) {}

std::vector<consultation::ConsultationView> ConsultationService::snapshot() {
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto held = consultation::lock_recovering(store);
    std::vector<consultation::ConsultationView> out;
    out.reserve(held->size());
    for (const auto& c : held->records()) out.push_back(consultation::to_consultation_view(c, now));
    return out;
}

bool ConsultationService::mark_read(std::string_view id, bool read) {
    auto held = consultation::lock_recovering(store);
    consultation::Consultation* c = held->find(id);
    if (!c) return false;
    c->notificationRead = read;
    return true;
}

void ConsultationService::clear() {
    consultation::lock_recovering(store)->clear();
}

std::size_t ConsultationService::pending_count() {
    return consultation::count_pending(consultation::lock_recovering(store)->records());
}

std::size_t ConsultationService::merge(const std::vector<consultation::Consultation>& fetched) {
    const auto now = steady_now();
    return consultation::lock_recovering(store)->merge(fetched, now);
}

std::expected<void, std::string> ConsultationService::start_polling(
    Links links, const std::string& hbys_url, std::string account_id, std::uint32_t birim_id,
    std::optional<std::uint64_t> interval_secs) {
    consultation::PollDeps deps{shared_from_this(), std::move(links.sidecar),
                                std::move(links.secrets), links.app};
    return consultation::start_polling(std::move(deps), hbys_url, std::move(account_id), birim_id,
                                       interval_secs);
}

void ConsultationService::stop_polling(Runtime& runtime) {
    consultation::stop_polling(*this);
    // A take that was still waiting for the system when polling stopped is given back by it.
    consultation::request_night_duty(shared_from_this(), runtime);
}

void ConsultationService::set_night_duty(Runtime& runtime, bool enabled) {
    consultation::set_night_duty(shared_from_this(), runtime, enabled);
}

Task<std::expected<std::uint64_t, std::string>> ConsultationService::fetch_now(
    std::shared_ptr<SidecarService> sidecar, AppHandle& app, std::string hbys_url,
    std::string account_id, std::uint32_t birim_id) {
    // Named: GCC 12 destroys prvalue coroutine arguments twice.
    auto self = shared_from_this();
    return consultation::fetch_now(std::move(self), std::move(sidecar), app, std::move(hbys_url),
                                   std::move(account_id), birim_id);
}

bool ConsultationService::consultation_watch_active() {
    bool polling_set = consultation::lock_recovering(polling)->has_value();
    return polling_set || night_duty.load(std::memory_order_relaxed);
}

}  // namespace nuvak

namespace nuvak::consultation {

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

std::size_t merge_consultations(ConsultationService& service,
                                const std::vector<Consultation>& fetched) {
    return service.merge(fetched);
}

std::vector<ConsultationView> snapshot_consultations(ConsultationService& service) {
    return service.snapshot();
}

Task<std::expected<std::uint64_t, std::string>> fetch_now(
    std::shared_ptr<ConsultationService> service, std::shared_ptr<SidecarService> sidecar,
    AppHandle& app, std::string hbys_url, std::string account_id, std::uint32_t birim_id) {
    if (util::trim(hbys_url).empty()) co_return std::unexpected(std::string(text::kNoHbysUrl));
    auto merged = co_await fetch_and_merge(*service, std::move(sidecar), app, std::move(account_id),
                                           std::move(hbys_url), birim_id);
    if (!merged) {
        if (const auto* e = std::get_if<SidecarError>(&merged.error()))
            co_return std::unexpected(format_sidecar_error(*e));
        const auto& bad = std::get<ParseFailure>(merged.error());
        co_return std::unexpected(
            fmt::format("parse error: {} (payload şekli: {})", bad.error, bad.shape));
    }
    co_return *merged;
}

}  // namespace nuvak::consultation
