#include "services/engine/line_thread.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace nuvak::process {

struct LineThread::State {
    UniqueFd fd;
    UniqueFd wake;  // an eventfd: readable once stop() was called
    Handlers handlers;
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};

    void run();
};

namespace {

// Where a read is taken from: the pipe, after a wait that stop() can end.
enum class Wait { Readable, Stopped, Failed };

Wait wait_for_bytes(int fd, int wake) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) >= 0) break;
        if (errno != EINTR) return Wait::Failed;
    }
    if (fds[1].revents) return Wait::Stopped;
    // A hang-up or an error is read too: the read then tells the end.
    return Wait::Readable;
}

}  // namespace

void LineThread::State::run() {
    LineSplitter lines(handlers.overlong);
    // Large enough that a burst of replies is taken in one read.
    std::array<char, 65536> chunk;
    for (;;) {
        while (auto line = lines.next()) {
            if (stopped.load(std::memory_order_relaxed)) return finished.store(true);
            handlers.line(*line);
        }
        if (lines.ended()) break;
        auto waited = wait_for_bytes(fd.get(), wake.get());
        if (waited == Wait::Stopped) return finished.store(true);
        if (waited == Wait::Failed) {
            lines.end();
            continue;
        }
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) {
            lines.append(chunk.data(), static_cast<std::size_t>(n));
        } else {
            lines.end();
        }
    }
    if (!stopped.load()) handlers.end();
    finished.store(true);
}

std::expected<std::shared_ptr<LineThread>, int> LineThread::start(UniqueFd fd, Handlers handlers,
                                                                  const char* name) {
    auto state = std::make_shared<State>();
    state->fd = std::move(fd);
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!state->wake) return std::unexpected(errno);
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
    if (state_->stopped.exchange(true)) return;
    if (state_->handlers.stopping) state_->handlers.stopping();
    const std::uint64_t one = 1;
    // An eventfd counter cannot overflow from one write: it never fails here.
    (void)!::write(state_->wake.get(), &one, sizeof one);
}

bool LineThread::finished() const {
    return state_->finished.load();
}

}  // namespace nuvak::process
