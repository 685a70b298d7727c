#include "services/engine/engine_stdin.hpp"

#include <fcntl.h>

#include "services/engine/bridge_shutdown.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"

namespace nuvak {

EngineStdin::EngineStdin(asio::any_io_executor ex, process::UniqueFd fd)
    : executor_(std::move(ex)), fd_(std::move(fd)) {
    int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        broken_ = util::os_error_text(errno);
}

std::expected<void, std::string> EngineStdin::enqueue(std::string line,
                                                      std::shared_ptr<ReplyWaiter> waiter) {
    std::lock_guard l(mutex_);
    if (broken_) return std::unexpected(*broken_);
    queued_.push_back(Line{std::move(line), std::move(waiter)});
    if (!busy_) start_write();
    return {};
}

void EngineStdin::withdraw(const ReplyWaiter* waiter) {
    std::lock_guard l(mutex_);
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
        if (it->waiter.get() == waiter) {
            queued_.erase(it);
            return;
        }
    }
}

void EngineStdin::close() {
    std::lock_guard l(mutex_);
    if (!broken_) broken_ = util::os_error_text(EPIPE);
    queued_.clear();
    writing_.clear();
    out_.clear();
    sent_ = 0;
    busy_ = false;
    fd_.reset();
    // The watching copy must go too, or the engine would never read the end of its input; a
    // wait under way ends with operation_aborted and finds the writer no longer busy.
    if (room_) {
        boost::system::error_code ignored;
        room_->close(ignored);
    }
}

void EngineStdin::leave_runtime() {
    std::lock_guard l(mutex_);
    room_.reset();
}

std::size_t EngineStdin::backlog() {
    std::lock_guard l(mutex_);
    // sent_ counts into out_ only while a write is under way.
    std::size_t bytes = busy_ ? out_.size() - sent_ : 0;
    for (const auto& line : queued_) bytes += line.text.size();
    return bytes;
}

void EngineStdin::start_write() {
    out_.clear();
    writing_.clear();
    sent_ = 0;
    if (queued_.size() == 1) {
        out_ = std::move(queued_.front().text);
    } else {
        std::size_t size = 0;
        for (const auto& line : queued_) size += line.text.size();
        out_.reserve(size);
        for (const auto& line : queued_) out_ += line.text;
    }
    for (auto& line : queued_) writing_.push_back(std::move(line.waiter));
    queued_.clear();
    busy_ = true;
    write_some();
}

// Writes what the pipe takes now. A full pipe hands the rest to the runtime (EAGAIN is a wait,
// not an error), so the POSIX layer's one-write form is used, never its write-everything form.
void EngineStdin::write_some() {
    while (sent_ < out_.size()) {
        auto n = util::posix::write_some(fd_.get(), std::string_view(out_).substr(sent_));
        if (n) {
            sent_ += *n;
            continue;
        }
        if (n.error() == std::errc::resource_unavailable_try_again) {
            // The engine is not reading: wait on the runtime for room, holding no thread.
            if (!room_) {
                int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
                if (copy < 0) return finish({errno, boost::system::system_category()});
                room_.emplace(executor_, copy);
                // Should the runtime end first, the copy goes with it.
                BridgeShutdown::of(executor_).watch(weak_from_this());
            }
            room_->async_wait(asio::posix::descriptor_base::wait_write,
                              [self = shared_from_this()](boost::system::error_code ec) {
                                  std::lock_guard l(self->mutex_);
                                  if (!self->busy_) return;  // closed meanwhile
                                  if (ec) return self->finish(ec);
                                  self->write_some();
                              });
            return;
        }
        // A write that took nothing reads as an I/O error.
        const auto& error = n.error();
        return finish({error.category() == std::generic_category() ? error.value() : EIO,
                       boost::system::system_category()});
    }
    // Out. The writer stays busy until the runtime has run what is already waiting for it: the
    // lines the tasks there queue then leave together, in one write, instead of one write (and
    // one wake-up of the engine) each.
    asio::defer(executor_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->mutex_);
        if (!self->busy_) return;  // closed meanwhile
        self->finish({});
    });
}

void EngineStdin::finish(boost::system::error_code ec) {
    busy_ = false;
    if (ec) {
        if (!broken_) {
            broken_ = util::os_error_text(ec.value());
            // The requests whose lines did not go out fail with the write's error; lines still
            // queued cannot go out either.
            for (auto& waiter : writing_) waiter->write_failed(ec);
            for (auto& line : queued_) line.waiter->write_failed(ec);
        }
        writing_.clear();
        queued_.clear();
        out_.clear();
        sent_ = 0;
        return;
    }
    writing_.clear();
    // Lines queued while this write waited for room leave together in the next one.
    if (!queued_.empty()) {
        start_write();
    } else {
        out_ = std::string();  // a big line's buffer is not kept
        sent_ = 0;
    }
}

}  // namespace nuvak
