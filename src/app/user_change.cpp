#include "app/user_change.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/engine_browser.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::app::user_change";

}  // namespace

std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle& app) {
    std::weak_ptr<ConsultationService> consultation = app.state().consultation;
    std::weak_ptr<SidecarService> sidecar = app.state().sidecar;
    return std::make_unique<storage::UserChangeSubscription>(
        [&app, consultation, sidecar](const storage::UserChange& change) {
            // Said only when a doctor leaves: the first sign-in of a start has nobody to close.
            if (change.previous)
                log::info(kLog,
                          "[storage] kullanıcı değişti: önceki hekimin izleme ve HBYS oturumu "
                          "kapatılıyor");
            if (auto watch = consultation.lock()) watch->end_watch(app.runtime());
            // The engine's login browser ends with its profile: nothing the leaving doctor typed
            // or opened there is left for the next one.
            if (auto engine = sidecar.lock())
                app.runtime().spawn(end_login_browser(std::move(engine)), "engine browser end");
            // The hospital sessions, recordings and captures, and the runs, ended with the
            // leaving doctor's scope just before this (hbys::SessionGate, run_automation).
        });
}

}  // namespace nuvak
