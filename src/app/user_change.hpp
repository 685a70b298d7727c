// What a change of the signed-in doctor ends besides the leaving doctor's scope
// (core/doctor_scope.hpp), which ends everything that doctor started. The storage subsystem
// publishes the change; what is the program's and not one doctor's is wired to it here, at setup.
#pragma once

#include <memory>

namespace nuvak {

class AppHandle;

namespace storage {
class UserChangeSubscription;
}

// Subscribes to changes of the storage user the line that says a doctor left. Everything of
// theirs ended with their scope just before (its stops run newest first, none of them waiting):
// their runs, their consultation watch with its poll and re-login, their hospital sessions,
// recordings and captures with the engine's login browser (through the session gate), and the
// alarm rules and alarms loaded for them, each registered with that scope where it was made; the
// windows opened for them close through the window rights' own watch of the change. Nothing on
// disk is touched: the doctor who left finds their own data again. Held for as long as the
// changes are to be heard.
std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle& app);

}  // namespace nuvak
