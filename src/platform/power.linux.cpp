/*
 * Implements power assertions as systemd-logind inhibitor locks. Each create opens its own bus
 * connection and runs the handshake and the Inhibit call under a single deadline. It then keeps a
 * close-on-exec duplicate of the descriptor logind returns. That descriptor is the handle, and the
 * lock lasts until release closes it. The connection is closed when create returns, which does not
 * end the lock because the duplicate stays open.
 */
#include "platform/power.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/posix.hpp"

namespace nuvak::platform {

namespace {

// Takes sd-bus's negative error codes, so -ENOENT gives the text for ENOENT.
std::string errno_text(int negative_errno) {
    return std::strerror(-negative_errno);
}

std::uint64_t monotonic_usec() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 5 s and 250000 ns give 5000250 µs, the unit that sd_bus_wait's timeout uses.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1'000u;
}

// A bus connection closed without flushing: a peer that does not read must not hold the caller.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

class LogindInhibitors final : public PowerAssertions {
  public:
    // 3000 ms becomes 3000000 µs, the unit every deadline here is counted in.
    explicit LogindInhibitors(std::chrono::milliseconds limit)
        : limit_usec_(static_cast<std::uint64_t>(limit.count()) * 1000u) {}

    std::expected<Handle, std::string> create(std::string_view type,
                                              std::string_view reason) override {
        const char* what = nullptr;
        // Only the two known types are mapped; any other type fails before any bus work.
        if (type == kPreventUserIdleSystemSleep)
            what = "idle";
        else if (type == kPreventSystemSleep)
            what = "sleep";
        else
            return std::unexpected("unknown power assertion type: " + std::string(type));

        // One deadline over connecting, authenticating and the call. The library's own waits
        // are not enough: its handshake allows a bus 90 seconds to answer.
        const std::uint64_t deadline = monotonic_usec() + limit_usec_;
        auto bus = connect(deadline);
        if (!bus) return std::unexpected(bus.error());
        // The Bus is released when create returns, after inhibit has taken its own descriptor.
        return inhibit(bus->get(), what, std::string(reason), deadline);
    }

    void release(Handle handle) override {
        if (handle >= 0) (void)util::posix::close(handle);
    }

  private:
    std::expected<Bus, std::string> connect(std::uint64_t deadline) const {
        sd_bus* raw = nullptr;
        int r = sd_bus_new(&raw);
        if (r < 0) return std::unexpected("system bus: " + errno_text(r));
        Bus bus(raw);
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        r = sd_bus_set_address(
            bus.get(), address && *address ? address : "unix:path=/run/dbus/system_bus_socket");
        if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
        if (r >= 0) r = sd_bus_start(bus.get());
        if (r < 0) return std::unexpected("system bus: " + errno_text(r));
        // Drive the handshake ourselves, waiting no longer than the deadline allows.
        for (;;) {
            r = sd_bus_is_ready(bus.get());
            if (r > 0) return bus;
            if (r < 0) return std::unexpected("system bus: " + errno_text(r));
            // A positive result means a message was handled, so readiness is checked again before
            // any waiting.
            r = sd_bus_process(bus.get(), nullptr);
            if (r < 0) return std::unexpected("system bus: " + errno_text(r));
            if (r > 0) continue;
            const std::uint64_t now = monotonic_usec();
            if (now >= deadline) return std::unexpected(timed_out());
            // Waits only for the time left before the deadline; an interrupted wait (EINTR) just
            // goes round the loop again.
            r = sd_bus_wait(bus.get(), deadline - now);
            if (r < 0 && r != -EINTR) return std::unexpected("system bus: " + errno_text(r));
        }
    }

    std::expected<Handle, std::string> inhibit(sd_bus* bus, const char* what,
                                               const std::string& why,
                                               std::uint64_t deadline) const {
        const std::uint64_t now = monotonic_usec();
        if (now >= deadline) return std::unexpected(timed_out());
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        (void)sd_bus_set_method_call_timeout(bus, deadline - now);
        int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit", &error, &reply,
                                   "ssss", what, "Nuvak", why.c_str(), "block");
        // Starts as an error only because std::expected needs a value; every branch below replaces
        // it.
        std::expected<Handle, std::string> out = std::unexpected(std::string());
        if (r < 0) {
            // A call timeout gives the same text as a connection timeout; otherwise logind's error
            // message is preferred over the errno text.
            out = std::unexpected(r == -ETIMEDOUT ? timed_out()
                                  : error.message ? std::string(error.message)
                                                  : errno_text(r));
        } else {
            int fd = -1;
            r = sd_bus_message_read(reply, "h", &fd);
            if (r < 0) {
                out = std::unexpected("Inhibit reply: " + errno_text(r));
            } else {
                // The reply owns its descriptor: keep a close-on-exec copy of our own.
                int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                // The minimum of 3 keeps the copy off the standard input, output and error
                // descriptors; errno is negated because errno_text expects a negative code.
                if (own < 0)
                    out = std::unexpected("dup: " + errno_text(-errno));
                else
                    out = own;
            }
        }
        // Both are freed on every path, which is why each branch sets out instead of returning.
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return out;
    }

    std::string timed_out() const {
        // With the default limit this reads "system bus: no answer within 3000 ms".
        return "system bus: no answer within " + std::to_string(limit_usec_ / 1000) + " ms";
    }

    std::uint64_t limit_usec_;
};

}  // namespace

std::shared_ptr<PowerAssertions> make_system_power_assertions(std::chrono::milliseconds limit) {
    return std::make_shared<LogindInhibitors>(limit);
}

}  // namespace nuvak::platform
