#include "services/consultation/consultation_fetch.hpp"

#include <optional>

#include "core/app_handle.hpp"
#include "core/doctor_scope.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_events.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/consultation/recovering_mutex.hpp"
#include "services/hbys/hbys_session.hpp"

namespace nuvak::consultation {

namespace {

// A skipped record's reason for the log: the place and the field, never the value the reader
// quotes (it may be a patient's); a missing field's quoted name is no value.
std::string loggable_reason(const SkippedRecord& skipped) {
    if (skipped.reason.find("missing field `") != std::string::npos) return skipped.reason;
    return reason_without_input(skipped.reason);
}

}  // namespace

Task<std::expected<ordered_json, SidecarError>> fetch_consultations(hbys::SessionDeps deps,
                                                                    std::string account_id,
                                                                    std::string base_url,
                                                                    std::uint32_t birim_id) {
    if (!deps.sidecar) co_return std::unexpected(SidecarError::not_running());
    ordered_json payload{{"accountId", std::move(account_id)},
                         {"baseUrl", std::move(base_url)},
                         {"birimId", birim_id}};
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "consultation.fetch";
    std::optional<std::chrono::milliseconds> timeout = kFetchTimeout;
    co_return co_await hbys::ask_for_doctor(std::move(deps), std::move(type), std::move(payload),
                                            timeout);
}

std::expected<ConsultationList, ParseFailure> read_fetch_payload(const json& payload) {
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

Task<std::expected<std::size_t, FetchFailure>> fetch_and_merge(
    ConsultationService& service, std::shared_ptr<SidecarService> sidecar, AppHandle& app,
    doctor::Binding asked_for, std::string account_id, std::string base_url,
    std::uint32_t birim_id) {
    // The watch is now this doctor's: the end of their scope ends it, and a list they fetched
    // merges only while that scope lives.
    if (!service.serve(asked_for, app.runtime()))
        co_return std::unexpected(FetchFailure(hbys::doctor_changed_error()));
    const auto scope = doctor::scope_of(asked_for);
    hbys::SessionDeps deps{std::move(sidecar), nullptr, nullptr, app.state().hbys_sessions,
                           std::move(asked_for)};
    auto reply = co_await fetch_consultations(std::move(deps), std::move(account_id),
                                              std::move(base_url), birim_id);
    if (!reply) co_return std::unexpected(FetchFailure(std::move(reply.error())));
    auto fetched = read_fetch_payload(*reply);
    if (!fetched) co_return std::unexpected(FetchFailure(std::move(fetched.error())));
    for (const auto& skipped : fetched->skipped)
        log::warn(kLogTarget, "[consultation] {}. sıradaki kayıt okunamadı, atlandı: {}",
                  skipped.place, loggable_reason(skipped));
    // Stored and told within the doctor's scope: a change waits for it (and then empties the
    // store), so neither the store nor the windows hold this doctor's list once the next one has
    // signed in. The doctor who asked has left meanwhile: the list is dropped unseen.
    std::size_t pending = 0;
    auto tell = [&] {
        pending = service.merge(fetched->records);
        emit_consultations_updated(app, service.snapshot());
    };
    if (!scope->while_live(tell)) co_return 0;
    co_return pending;
}

}  // namespace nuvak::consultation
