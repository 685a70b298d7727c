// The engine's login browser, whose end the native side asks for when the turn of a doctor whose
// requests could open it ends: nothing the doctor who left did in it (a cookie, a typed form, an
// open login page) may reach the next.
#pragma once

#include <memory>

#include "core/runtime.hpp"

namespace nuvak {

class SidecarService;

// Asks the engine to end its login browser together with its profile ("browser.close"); the
// logins still waiting in it answer as cancelled, and a later login opens in a fresh browser.
// A failure is logged, never raised: an engine that is not running has no browser either.
Task<void> end_login_browser(std::shared_ptr<SidecarService> sidecar);
// The same, asked and not waited for: for a scope's stop, which must return at once.
void start_ending_login_browser(std::shared_ptr<SidecarService> sidecar);

}  // namespace nuvak
