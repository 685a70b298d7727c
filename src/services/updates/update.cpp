#include "services/updates/update.hpp"

#include <csignal>
#include <system_error>

#include "core/log.hpp"
#include "services/engine/sidecar.hpp"
#include "services/settings/install_id.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::update {

namespace fs = std::filesystem;

namespace {

constexpr auto kEngineNotifyTimeout = std::chrono::seconds(5);
constexpr auto kEngineStopGrace = std::chrono::seconds(3);

json update_info(const platform::UpdateOffer& offer) {
    return {{"version", offer.version}, {"body", offer.notes ? json(*offer.notes) : json(nullptr)}};
}

void log_failure(std::string_view headline, const platform::UpdateError& error) {
    log::error(kLog, "[nuvak] updater: {} — {}", headline, error.display());
    log::error(kLog, "[nuvak] updater:   detay: {}", error.detail());
    for (const auto& cause : error.causes())
        log::error(kLog, "[nuvak] updater:   caused by: {}", cause);
}

// Deleted after a check that did not fail; an absent marker is fine.
void delete_first_check_marker(const fs::path& marker) {
    std::error_code ec;
    fs::remove(marker, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log::warn(kInstallIdLog, "[install-id] ilk kontrol işareti silinemedi: {}",
                  util::os_error_text(ec));
}

// A failed download or installation: logged, the engine told; answers the text for the caller.
Task<std::string> abort_install(std::shared_ptr<SidecarService> sidecar,
                                platform::UpdateError error) {
    log_failure("install_update başarısız", error);
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string aborted(kUpdateAborted);
    co_await notify_engine_update_step(std::move(sidecar), std::move(aborted));
    co_return error.display();
}

}  // namespace

Task<std::expected<json, std::string>> check_for_update(UpdateEnv env) {
    log::info(kLog, "[nuvak] updater: check başlıyor (current={})", env.settings.current_version);
    const fs::path marker = env.app_data_dir / install_id::kFirstCheckMarker;
    std::error_code ec;
    const bool first_check = fs::exists(marker, ec);
    // A constant, valid header: adding it cannot be refused.
    if (first_check) env.settings.headers.push_back({std::string(kFirstCheckHeader), "1"});

    auto updater = platform::Updater::build(env.settings);
    if (!updater) {
        log::error(kLog, "[nuvak] updater: builder hata — {}", updater.error().display());
        co_return std::unexpected(updater.error().display());
    }
    // WORKAROUND(gcc12-coroutine): callables for the blocking pool hold references only. What
    // they refer to lives in this frame until they are done.
    const platform::Updater& u = *updater;
    auto check = [&u] { return u.check(); };
    auto result = co_await env.runtime->blocking(std::move(check));
    if (first_check && result) delete_first_check_marker(marker);
    if (!result) {
        log_failure("check başarısız", result.error());
        co_return std::unexpected(result.error().display());
    }
    if (!*result) {
        log::info(kLog, "[nuvak] updater: güncel sürüm");
        co_return json(nullptr);
    }
    const auto& offer = **result;
    log::info(kLog, "[nuvak] updater: yeni sürüm bulundu — {} → {}", env.settings.current_version,
              offer.version);
    co_return update_info(offer);
}

Task<std::expected<json, std::string>> install_update(UpdateEnv env) {
    // No first-check header and no marker here: only a check may settle the first check.
    auto built = platform::Updater::build(env.settings);
    if (!built) co_return std::unexpected(built.error().display());
    const platform::Updater& updater = *built;

    // A fresh check: an offer seen earlier may have been withdrawn or replaced.
    // WORKAROUND(gcc12-coroutine): the callable holds references only.
    auto check = [&updater] { return updater.check(); };
    auto checked = co_await env.runtime->blocking(std::move(check));
    if (!checked) co_return std::unexpected(checked.error().display());
    if (!*checked) co_return json(nullptr);
    const platform::UpdateOffer offer = **checked;

    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string prepare(kPrepareUpdate);
    co_await notify_engine_update_step(env.sidecar, std::move(prepare));

    const auto& emit = env.emit_progress;
    // WORKAROUND(gcc12-coroutine): the callable holds references only.
    auto download = [&updater, &offer, &emit] {
        return updater.download(offer, [&emit](std::uint64_t done,
                                               std::optional<std::uint64_t> total) {
            if (emit)
                emit(json{{"downloaded", done}, {"total", total ? json(*total) : json(nullptr)}});
        });
    };
    auto downloaded = co_await env.runtime->blocking(std::move(download));
    if (!downloaded)
        co_return std::unexpected(co_await abort_install(env.sidecar, downloaded.error()));
    log::info(kLog, "[nuvak] updater: indirme tamamlandı, kurulum başlıyor");

    // The package (and with it staging and the old tree) is gone when install returns.
    // WORKAROUND(gcc12-coroutine): the callable holds references only.
    auto install = [&updater, &offer, &downloaded] {
        return updater.install(std::move(*downloaded), offer);
    };
    auto installed = co_await env.runtime->blocking(std::move(install));
    if (!installed)
        co_return std::unexpected(co_await abort_install(env.sidecar, installed.error()));

    co_await prepare_restart(env.sidecar);
    if (env.restart) env.restart(*installed);
    co_return json(nullptr);
}

Task<void> notify_engine_update_step(std::shared_ptr<SidecarService> sidecar,
                                     std::string message_type) {
    if (!sidecar) co_return;
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::optional<json> no_payload;
    std::optional<std::chrono::milliseconds> timeout = kEngineNotifyTimeout;
    auto reply = co_await send_engine_request(sidecar, message_type, no_payload, timeout);
    if (reply)
        log::info(kLog, "[nuvak] updater: {} → {}", message_type, util::dump_safe(*reply));
    else
        log::warn(kLog, "[nuvak] updater: {} başarısız (güncelleme sürüyor): {}", message_type,
                  format_sidecar_error(reply.error()));
}

Task<void> prepare_restart(std::shared_ptr<SidecarService> sidecar) {
    remove_crash_marker();
    if (!sidecar) co_return;
    auto child = sidecar->child();
    if (!child || child->reaped()) co_return;
    child->signal_group(SIGTERM);
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::chrono::milliseconds grace = kEngineStopGrace;
    if (!co_await child->wait_for(grace)) co_await child->kill_and_wait();
}

bool check_app_translocation(const std::optional<fs::path>& executable) {
    if (!executable) return false;
    return util::to_utf8_lossy(executable->native()).find("/AppTranslocation/") !=
           std::string::npos;
}

}  // namespace nuvak::update
