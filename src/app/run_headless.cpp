// Placeholder shell until the window shell is part of the build: keeps the process alive until
// it is asked to exit (SIGTERM, SIGINT or SIGHUP) and then exits cleanly.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>

#include "app/entry.hpp"
#include "app/log.hpp"
#include "app/startup.hpp"

namespace nuvak {

namespace {
constexpr std::string_view kLog = "nuvak_lib";
}

int run_application(std::shared_ptr<AppState> state) {
    (void)state;
    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGTERM, SIGINT, SIGHUP);
    int received = 0;
    signals.async_wait([&](const boost::system::error_code& ec, int sig) {
        if (!ec) received = sig;
    });
    log::info(kLog, "[nuvak] pencere kabuğu bu derlemede yok; kapanma isteği bekleniyor");
    io.run();
    log::info(kLog, "[nuvak] kapanma isteği (sinyal {}); temiz çıkış", received);
    remove_crash_marker();
    return 0;
}

}  // namespace nuvak
