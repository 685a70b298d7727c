// The alarms' view of the consultation service's store.
#pragma once

#include <memory>

#include "services/alarms/alarm_service.hpp"

namespace nuvak {

class ConsultationService;

// Copies the store's records (in the store's order) and sets read marks, each under the store's
// recovering lock; an empty service gives an empty view.
std::shared_ptr<ConsultationAccess> consultation_access(
    std::shared_ptr<ConsultationService> service);

}  // namespace nuvak
