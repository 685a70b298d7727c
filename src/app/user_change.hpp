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

// Subscribes the engine's login browser to changes of the storage user: on a change, once the
// leaving doctor's scope has ended (which ended their runs, their consultation watch with its
// poll and re-login, and their hospital sessions, recordings and captures through the session
// gate) and before the next doctor's turn begins, the browser ends with its profile. The windows
// opened for that doctor close through their own binding. The alarm rules are read again from
// the next doctor's folder by the command that sets the user. Nothing on disk is touched: the
// doctor who left finds their own data again. Held for as long as the changes are to be heard.
std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle& app);

}  // namespace nuvak
