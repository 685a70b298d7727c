// What a change of the signed-in doctor ends. The storage subsystem publishes the change; the
// rooms that keep a doctor's state in memory are wired to it here, at setup, so that none of
// them needs to know the others and no service calls up the layers.
#pragma once

#include <memory>

namespace nuvak {

class AppHandle;

namespace storage {
class UserChangeSubscription;
}

// Subscribes the consultation watch and the engine's login browser to changes of the storage
// user: on a change, once the leaving doctor's scope has ended (which ended their runs and their
// hospital sessions, recordings and captures through the session gate) and before the next
// doctor's turn begins, the watch ends (polling, night duty's sleep prevention, the store and
// its read marks) and the engine's login browser ends with its profile. The windows opened for
// that doctor close through their own binding.
// The alarm state is emptied by the command that sets the user. Nothing on disk is touched: the
// doctor who left finds their own data again. Held for as long as the changes are to be heard.
std::unique_ptr<storage::UserChangeSubscription> watch_user_changes(AppHandle& app);

}  // namespace nuvak
