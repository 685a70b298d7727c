#include "platform/power.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

namespace nuvak::platform {

namespace {

// logind answers at once; a bus that does not answer must not hold the caller for long.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

std::string errno_text(int negative_errno) {
    return std::strerror(-negative_errno);
}

class LogindInhibitors final : public PowerAssertions {
  public:
    std::expected<Handle, std::string> create(std::string_view type,
                                              std::string_view reason) override {
        const char* what = nullptr;
        if (type == kPreventUserIdleSystemSleep)
            what = "idle";
        else if (type == kPreventSystemSleep)
            what = "sleep";
        else
            return std::unexpected("unknown power assertion type: " + std::string(type));

        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) return std::unexpected("system bus: " + errno_text(r));
        (void)sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const std::string why(reason);
        r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                               what, "Nuvak", why.c_str(), "block");
        std::expected<Handle, std::string> out = std::unexpected(std::string());
        if (r < 0) {
            out = std::unexpected(error.message ? std::string(error.message) : errno_text(r));
        } else {
            int fd = -1;
            r = sd_bus_message_read(reply, "h", &fd);
            if (r < 0) {
                out = std::unexpected("Inhibit reply: " + errno_text(r));
            } else {
                // The reply owns its descriptor: keep a close-on-exec copy of our own.
                int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                if (own < 0)
                    out = std::unexpected("dup: " + errno_text(-errno));
                else
                    out = own;
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return out;
    }

    void release(Handle handle) override {
        if (handle >= 0) ::close(handle);
    }
};

}  // namespace

std::shared_ptr<PowerAssertions> make_system_power_assertions() {
    return std::make_shared<LogindInhibitors>();
}

}  // namespace nuvak::platform
