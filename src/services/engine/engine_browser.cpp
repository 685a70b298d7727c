#include "services/engine/engine_browser.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::sidecar";
// The browser is asked to close, then forced; its profile is removed before the answer.
constexpr std::chrono::milliseconds kBrowserCloseTimeout{30000};

}  // namespace

namespace {

void log_unended(const EngineReply& reply) {
    // No engine, no browser: nothing was left to end.
    if (!reply && reply.error().kind != SidecarError::Kind::NotRunning)
        log::warn(kLog, "engine tarayıcısı kapatılamadı: {}", format_sidecar_error(reply.error()));
}

}  // namespace

void start_ending_login_browser(std::shared_ptr<SidecarService> sidecar) {
    if (!sidecar) return;
    start_engine_request(std::move(sidecar), "browser.close", std::nullopt, kBrowserCloseTimeout,
                         [](EngineReply reply) { log_unended(reply); });
}

Task<void> end_login_browser(std::shared_ptr<SidecarService> sidecar) {
    if (!sidecar) co_return;
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "browser.close";
    std::optional<ordered_json> no_payload;
    std::optional<std::chrono::milliseconds> timeout = kBrowserCloseTimeout;
    auto reply = co_await send_engine_request(std::move(sidecar), std::move(type),
                                              std::move(no_payload), timeout);
    log_unended(reply);
}

}  // namespace nuvak
