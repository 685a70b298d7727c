// An HTTP server on 127.0.0.1 inside the test process, on a free port. Routes are set before it
// starts; the listening socket exists once the constructor returns, so clients may connect at once.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nuvak::testing {

class LocalServer {
  public:
    explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            ended_ = true;
        });
        // The library's stop() does nothing until the listening loop has begun; a server stopped
        // before that would listen for ever and the destructor's join would never return.
        while (!server_.is_running() && !ended_) std::this_thread::yield();
    }
    ~LocalServer() {
        server_.stop();
        thread_.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// What a handler saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
};

// Requests recorded by handlers, read by the test thread.
class RequestLog {
  public:
    void add(const httplib::Request& r) {
        std::lock_guard l(m_);
        seen_.push_back({r.method, r.path, {r.headers.begin(), r.headers.end()}, r.body});
    }
    std::vector<SeenRequest> all() const {
        std::lock_guard l(m_);
        return seen_;
    }

  private:
    mutable std::mutex m_;
    std::vector<SeenRequest> seen_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace nuvak::testing
