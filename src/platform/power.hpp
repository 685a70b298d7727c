// System sleep prevention: power assertions taken by type with a reason, each released by its
// handle. On Linux these are systemd-logind inhibitor locks over the system bus; their descriptors
// are close-on-exec, so a child process can never keep one alive.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace nuvak::platform {

inline constexpr std::string_view kPreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr std::string_view kPreventSystemSleep = "PreventSystemSleep";

class PowerAssertions {
  public:
    using Handle = int;
    virtual ~PowerAssertions() = default;
    // Takes one assertion of the given type; the error is the system's text.
    virtual std::expected<Handle, std::string> create(std::string_view type,
                                                      std::string_view reason) = 0;
    virtual void release(Handle handle) = 0;
};

// How long one take may wait for the system (connecting, authenticating and the call together).
inline constexpr std::chrono::milliseconds kPowerAssertionTimeout{3000};

// The system's: logind's Inhibit ("idle" / "sleep", mode "block", who "Nuvak") on the bus named
// by DBUS_SYSTEM_BUS_ADDRESS, or the system bus. A take blocks its thread for at most `limit`.
std::shared_ptr<PowerAssertions> make_system_power_assertions(
    std::chrono::milliseconds limit = kPowerAssertionTimeout);

}  // namespace nuvak::platform
