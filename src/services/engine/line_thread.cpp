#include "services/engine/line_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "util/posix.hpp"

namespace nuvak::process {

struct LineThread::State {
    UniqueFd fd;    // non-blocking: the thread waits for bytes in poll(), which stop() can end
    UniqueFd wake;  // an eventfd: readable once stop() was called
    Handlers handlers;
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};
    LineSplitter lines;
    std::array<char, 65536> chunk;  // large enough that a burst of replies is taken in one read

    void run();
};

namespace {

// Whether bytes (or the end) can be read from `fd`; false once stop() was called or the wait
// failed.
bool wait_for_bytes(int fd, int wake) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) >= 0) break;
        if (errno != EINTR) return false;
    }
    // A hang-up or an error is read too: the read then tells the end.
    return fds[1].revents == 0;
}

}  // namespace

void LineThread::State::run() {
    for (;;) {
        while (auto line = lines.next()) {
            if (stopped.load(std::memory_order_relaxed)) break;
            handlers.line(*line);
        }
        if (handlers.drained) handlers.drained();
        if (stopped.load()) break;
        if (lines.ended()) {
            handlers.end();
            break;
        }
        auto n = util::posix::read_some(fd.get(), chunk.data(), chunk.size());
        if (n && *n > 0) {
            lines.append(chunk.data(), *n);
        } else if (!n && n.error() == std::errc::resource_unavailable_try_again) {
            if (!wait_for_bytes(fd.get(), wake.get()) && !stopped.load()) lines.end();
        } else {
            lines.end();
        }
    }
    finished.store(true);
}

std::expected<std::shared_ptr<LineThread>, int> LineThread::start(UniqueFd fd, Handlers handlers,
                                                                  const char* name) {
    auto state = std::make_shared<State>();
    state->fd = std::move(fd);
    int flags = ::fcntl(state->fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(state->fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return std::unexpected(errno);
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!state->wake) return std::unexpected(errno);
    state->lines = LineSplitter(handlers.overlong);
    state->handlers = std::move(handlers);
    std::shared_ptr<LineThread> reader(new LineThread(state));
    try {
        // The thread keeps what it reads with: its handle may be dropped on the thread itself.
        reader->thread_ = std::thread([state, name] {
            ::pthread_setname_np(::pthread_self(), name);
            state->run();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().value());
    }
    return reader;
}

LineThread::LineThread(std::shared_ptr<State> state) : state_(std::move(state)) {}

LineThread::~LineThread() {
    stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // dropped by its own handler: it ends when that returns
    } else {
        thread_.join();
    }
}

void LineThread::stop() {
    auto& s = *state_;
    if (s.stopped.exchange(true)) return;
    if (s.handlers.stopping) s.handlers.stopping();
    // An eventfd counter cannot overflow from one write: it never fails here.
    const std::uint64_t one = 1;
    (void)util::posix::write_all(s.wake.get(),
                                 std::string_view(reinterpret_cast<const char*>(&one), sizeof one));
}

bool LineThread::finished() const {
    return state_->finished.load();
}

}  // namespace nuvak::process
