// Fetching the unit's consultations from the engine, and the one fetch → merge → tell the windows
// step that the poll and a fetch on request share.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "services/consultation/consultation_record.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_session.hpp"
#include "util/json.hpp"

namespace nuvak {

class AppHandle;
class ConsultationService;

namespace consultation {

inline constexpr std::chrono::milliseconds kFetchTimeout{300000};

// The consultation.fetch request: payload {accountId, baseUrl, birimId}, through the session
// gate for the doctor in `deps`.
Task<std::expected<ordered_json, SidecarError>> fetch_consultations(hbys::SessionDeps deps,
                                                                    std::string account_id,
                                                                    std::string base_url,
                                                                    std::uint32_t birim_id);

struct ParseFailure {
    std::string error;  // the reader's message
    std::string shape;  // of the whole payload
};
// `payload.consultations` when the payload is an object, else null, read as a list; elements
// that do not read are left out (see parse_consultations).
std::expected<ConsultationList, ParseFailure> read_fetch_payload(const json& payload);

// Why a fetch changed nothing: the engine's refusal or an answer that does not read.
using FetchFailure = std::variant<SidecarError, ParseFailure>;

// Fetches, merges into the service's store and sends the new list as consultation:updated;
// answers how many of the fetched records are pending. On a failure nothing is stored or sent.
// A record left out is logged with its place; the others are stored.
// The caller keeps `service` alive across the wait. The fetch is `asked_for`'s (the binding the
// command or the poll took when it was asked), through the application's session gate: once that
// doctor's scope has ended it is refused, and a list it brings back is dropped unseen.
Task<std::expected<std::size_t, FetchFailure>> fetch_and_merge(
    ConsultationService& service, std::shared_ptr<SidecarService> sidecar, AppHandle& app,
    doctor::Binding asked_for, std::string account_id, std::string base_url,
    std::uint32_t birim_id);

}  // namespace consultation
}  // namespace nuvak
