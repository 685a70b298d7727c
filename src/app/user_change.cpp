#include "app/user_change.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/engine/engine_browser.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::app::user_change";

}  // namespace

std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle& app) {
    std::weak_ptr<SidecarService> sidecar = app.state().sidecar;
    return std::make_unique<storage::UserChangeSubscription>(
        [&app, sidecar](const storage::UserChange& change) {
            // Said only when a doctor leaves: the first sign-in of a start has nobody to close.
            if (change.previous)
                log::info(kLog,
                          "[storage] kullanıcı değişti: önceki hekimin izleme ve HBYS oturumu "
                          "kapatılıyor");
            // Outside the scope: the engine has one login browser, whoever's request opened it.
            if (auto engine = sidecar.lock())
                app.runtime().spawn(end_login_browser(std::move(engine)), "engine browser end");
            // The watch with its poll and re-login, the hospital sessions, recordings and
            // captures, and the runs ended with the leaving doctor's scope just before this.
        });
}

}  // namespace nuvak
