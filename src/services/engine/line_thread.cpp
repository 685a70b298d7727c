#include "services/engine/line_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace nuvak::process {

namespace {

// Who reads the pipe now.
enum class Holder { Thread, Caller, Nobody };

// Why a reader gave up the role.
enum class Left { Answered, Done, Stopped, Over };

}  // namespace

struct LineThread::State {
    UniqueFd fd;     // non-blocking: a reader waits for bytes in poll(), which stop() can end
    UniqueFd wake;   // an eventfd: readable once stop() was called
    UniqueFd nudge;  // an eventfd: wakes a waiting thread that reads, for wake_waiters()
    Handlers handlers;
    std::atomic<bool> stopped{false};
    std::atomic<bool> finished{false};

    // What the role holder reads with; touched only by the holder.
    LineSplitter lines;
    std::array<char, 65536> chunk;  // large enough that a burst of replies is taken in one read

    std::mutex mutex;  // guards what follows
    Holder holder = Holder::Thread;
    std::uint64_t takes = 0;          // how often waiting threads took the role
    std::thread::id reading;          // the waiting thread that holds it
    std::size_t waiting = 0;          // threads inside wait_reading()
    std::size_t parked = 0;           // of them, those asleep on `callers`
    bool over = false;                // the stream ended; handlers.end ran
    std::condition_variable callers;  // waiting threads: their wait or the role may be over
    std::condition_variable own;      // the pipe's thread: stop() or the stream's end

    void run();
    Left read(bool as_caller, const std::function<bool()>& done);
    void wait_reading(const std::function<bool()>& done, const std::function<bool()>& alone);
};

namespace {

// Where a read is taken from: the pipe, after a wait that stop() can end.
enum class Wait { Readable, Stopped, Nudged, Failed };

Wait wait_for_bytes(int fd, int wake, int nudge) {
    std::array<pollfd, 3> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}, {nudge, POLLIN, 0}}};
    const nfds_t count = nudge >= 0 ? 3 : 2;
    for (;;) {
        if (::poll(fds.data(), count, -1) >= 0) break;
        if (errno != EINTR) return Wait::Failed;
    }
    if (fds[1].revents) return Wait::Stopped;
    if (count == 3 && fds[2].revents) {
        std::uint64_t n;
        (void)!::read(nudge, &n, sizeof n);
        return Wait::Nudged;
    }
    // A hang-up or an error is read too: the read then tells the end.
    return Wait::Readable;
}

}  // namespace

// Reads and hands on lines while holding the role. The pipe's thread leaves after a batch that
// answered a line while a thread waits (`done` unused); a waiting thread once `done()` holds,
// after the lines already read are handed on.
Left LineThread::State::read(bool as_caller, const std::function<bool()>& done) {
    for (;;) {
        bool answered = false;
        while (auto line = lines.next()) {
            if (stopped.load(std::memory_order_relaxed)) return Left::Stopped;
            if (handlers.line(*line)) answered = true;
        }
        if (lines.ended()) {
            {
                std::lock_guard l(mutex);
                over = true;
            }
            callers.notify_all();
            own.notify_all();
            if (!stopped.load()) handlers.end();
            return Left::Over;
        }
        if (as_caller && done()) return Left::Done;
        if (!as_caller && answered) {
            std::lock_guard l(mutex);
            if (waiting > 0) return Left::Answered;
        }
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n > 0) {
            lines.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            auto waited = wait_for_bytes(fd.get(), wake.get(), as_caller ? nudge.get() : -1);
            if (waited == Wait::Stopped) return Left::Stopped;
            if (waited == Wait::Failed) lines.end();
            continue;
        }
        lines.end();
    }
}

void LineThread::State::run() {
    std::unique_lock l(mutex);
    for (;;) {
        if (stopped.load() || over) break;
        if (holder == Holder::Thread) {
            l.unlock();
            auto left = read(false, {});
            l.lock();
            if (left != Left::Answered) break;
            // A thread waits for a line: it reads the next ones itself.
            holder = Holder::Nobody;
            if (parked > 0) callers.notify_all();
            continue;
        }
        const auto before = takes;
        if (own.wait_for(l, kTakeBackAfter,
                         [&] { return stopped.load() || over || holder == Holder::Thread; }))
            continue;
        if (holder == Holder::Nobody && takes == before) holder = Holder::Thread;
    }
    finished.store(true);
}

void LineThread::State::wait_reading(const std::function<bool()>& done,
                                     const std::function<bool()>& alone) {
    std::unique_lock l(mutex);
    ++waiting;
    while (!done() && !stopped.load() && !over) {
        if (holder == Holder::Nobody && alone && !alone()) {
            // Other lines are awaited too: the pipe's thread reads them while this one waits.
            holder = Holder::Thread;
            own.notify_all();
        }
        if (holder != Holder::Nobody) {
            ++parked;
            callers.wait(l);
            --parked;
            continue;
        }
        holder = Holder::Caller;
        ++takes;
        reading = std::this_thread::get_id();
        l.unlock();
        auto left = read(true, done);
        l.lock();
        holder = Holder::Nobody;
        reading = {};
        // stop() waits for the role to be left; another waiting thread may take it.
        if (parked > 0 || left == Left::Stopped) callers.notify_all();
    }
    --waiting;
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
    state->nudge = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->nudge) return std::unexpected(errno);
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
    const std::uint64_t one = 1;
    // An eventfd counter cannot overflow from one write: it never fails here.
    (void)!::write(s.wake.get(), &one, sizeof one);
    std::unique_lock l(s.mutex);
    s.own.notify_all();
    s.callers.notify_all();
    // A waiting thread that reads hands nothing on once this returns (unless it is this one).
    if (s.reading == std::this_thread::get_id()) return;
    ++s.parked;
    s.callers.wait(l, [&] { return s.holder != Holder::Caller; });
    --s.parked;
}

bool LineThread::finished() const {
    return state_->finished.load();
}

void LineThread::wait_reading(const std::function<bool()>& done,
                              const std::function<bool()>& alone) {
    state_->wait_reading(done, alone);
}

void LineThread::wake_waiters() {
    auto& s = *state_;
    bool nudge = false;
    {
        std::lock_guard l(s.mutex);
        if (s.parked > 0) s.callers.notify_all();
        nudge = s.holder == Holder::Caller && s.reading != std::this_thread::get_id();
    }
    const std::uint64_t one = 1;
    if (nudge) (void)!::write(s.nudge.get(), &one, sizeof one);
}

}  // namespace nuvak::process
