#include "app/user_change.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/engine_browser.hpp"
#include "services/hbys/hbys_session.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::app::user_change";

}  // namespace

std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle& app) {
    std::weak_ptr<ConsultationService> consultation = app.state().consultation;
    std::weak_ptr<SidecarService> sidecar = app.state().sidecar;
    return std::make_unique<storage::UserChangeSubscription>(
        [&app, consultation, sidecar](const storage::UserChange&) {
            log::info(kLog,
                      "[storage] kullanıcı değişti: önceki hekimin izleme ve HBYS oturumu "
                      "kapatılıyor");
            if (auto watch = consultation.lock()) watch->end_watch(app.runtime());
            if (auto engine = sidecar.lock())
                app.runtime().spawn(end_login_browser(std::move(engine)), "engine browser end");
            // The sessions open now are the leaving doctor's; the task that closes them may run
            // after the next doctor has opened one, and a request for one of them waits for it.
            auto leaving = hbys::take_opened_sessions();
            if (auto engine = sidecar.lock(); engine && !leaving.empty())
                app.runtime().spawn(hbys::close_sessions(std::move(engine), std::move(leaving)),
                                    "hbys session close");
        });
}

}  // namespace nuvak
