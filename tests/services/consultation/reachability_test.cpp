// The HBYS reachability check against servers on 127.0.0.1: any answer counts, anything else
// does not, and only web addresses are tried.
#include "services/consultation/reachability.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "services/settings/config.hpp"
#include "support/fake_hbys.hpp"
#include "support/test_app.hpp"

namespace nuvak::consultation {
namespace {

// A socket on a free 127.0.0.1 port that listens (connections complete in the kernel) but never
// reads or writes; closing it before use gives a port where nothing listens.
class Listener {
  public:
    explicit Listener(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listening) {
            ::listen(fd_, 8);
        } else {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(HbysReachable, AnyAnswerCounts) {
    testing::FakeHbys hbys;
    EXPECT_TRUE(hbys_reachable(hbys.url())) << "a redirect to the login page";
    EXPECT_TRUE(hbys_reachable(hbys.url() + "login"));
    EXPECT_TRUE(hbys_reachable(hbys.url() + "no/such/page")) << "404";
    hbys.control("/_control/configure", json{{"down", true}});
    EXPECT_TRUE(hbys_reachable(hbys.url())) << "503";
}

TEST(HbysReachable, NoAnswerDoesNot) {
    Listener closed(false);
    EXPECT_FALSE(hbys_reachable(closed.url()));
    testing::FakeHbys hbys;
    // TLS spoken to a plain HTTP server fails, and verification is never turned off.
    EXPECT_FALSE(hbys_reachable("https" + hbys.url().substr(4)));
    for (std::string url : {"hbys.example", "127.0.0.1", "file:///etc/passwd", "ftp://127.0.0.1/",
                            "", "http://", "http://[::1"}) {
        EXPECT_FALSE(hbys_reachable(url)) << url;
    }
}

TEST(HbysReachable, ASilentServerIsUnreachableAfterTheTimeOut) {
    Listener silent(true);
    const auto limit = std::chrono::milliseconds(400);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(hbys_reachable(silent.url(), limit));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, limit);
}

// A server that sends its response head and then nothing: the head is the answer.
TEST(HbysReachable, AHeadWithoutItsBodyCounts) {
    Listener server(true);
    std::thread peer([&] {
        int c = ::accept(server.fd(), nullptr, nullptr);
        if (c < 0) return;
        char buf[1024];
        (void)::recv(c, buf, sizeof buf, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        // Held open without a body until the client gives up on it.
        (void)::recv(c, buf, sizeof buf, 0);
        ::close(c);
    });
    EXPECT_TRUE(hbys_reachable(server.url(), std::chrono::seconds(30)));
    peer.join();
}

TEST(HbysReachable, TheCommandReadsTheSettings) {
    testing::TempDir dir;
    testing::TestApp app;
    CommandRegistry registry;
    register_consultation_commands(registry);
    app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
    auto set_url = [&](const std::string& url) {
        std::lock_guard l(app.state_.config->mutex);
        app.state_.config->record.hbys.url = url;
    };
    set_url("   ");
    auto blank = app.call(registry, "hbys_check_reachable");
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.value, "HBYS URL ayarlanmamış");
    testing::FakeHbys hbys;
    set_url(hbys.url());
    EXPECT_EQ(app.call(registry, "hbys_check_reachable").value, true);
    // The address the poll asks, surrounding spaces and all.
    set_url("  " + hbys.url() + "\t ");
    EXPECT_EQ(app.call(registry, "hbys_check_reachable").value, true);
    set_url("hbys.example");
    EXPECT_EQ(app.call(registry, "hbys_check_reachable").value, false);
}

}  // namespace
}  // namespace nuvak::consultation
