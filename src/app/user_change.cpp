#include "app/user_change.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::app::user_change";

}  // namespace

std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle&) {
    return std::make_unique<storage::UserChangeSubscription>([](const storage::UserChange& change) {
        // Said only when a doctor leaves: the first sign-in of a start has nobody to close.
        if (change.previous)
            log::info(kLog,
                      "[storage] kullanıcı değişti: önceki hekimin izleme ve HBYS oturumu "
                      "kapatılıyor");
        // The watch with its poll and re-login, the hospital sessions, recordings and captures
        // with the engine's login browser, the runs and the alarms ended with the leaving
        // doctor's scope just before this, each through its own registration.
    });
}

}  // namespace nuvak
