// Reading a child's output pipe line by line, and the UTF-8 checks its lines go through.
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"

namespace nuvak::process {

// The longest line kept. A longer line is dropped whole, without ever being held beyond this
// size, and reading resumes after its line end.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// How much of a dropped line's start is handed on (a reply's id opens its line).
inline constexpr std::size_t kDroppedLineStartBytes = 128;

// Cuts a byte stream into lines. Lines end at "\n"; a "\r" before it is dropped. Lines may be of
// any length up to the limit; a last line without "\n" still counts.
class LineSplitter {
  public:
    // Called once for each line dropped for its length, with the bytes dropped up to that moment
    // and the line's first kDroppedLineStartBytes bytes (fewer when it had fewer).
    using OverlongLine = std::function<void(std::size_t dropped_bytes, std::string_view start)>;

    explicit LineSplitter(OverlongLine on_overlong = {}, std::size_t max_line = kMaxLineBytes)
        : on_overlong_(std::move(on_overlong)), max_line_(max_line) {}

    // The next line from the bytes given so far; none when more bytes are needed, or at the
    // end once every line was handed out (see ended()).
    std::optional<std::string> next();
    // Bytes read from the stream, and its end.
    void append(const char* data, std::size_t size);
    void end() { ended_ = true; }
    // The stream ended and every line of it was handed out.
    bool ended() const { return ended_ && begin_ == buffer_.size(); }

  private:
    std::optional<std::string> take_line();

    OverlongLine on_overlong_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t begin_ = 0;    // start of the unread part of buffer_
    std::size_t scanned_ = 0;  // bytes after begin_ known to hold no "\n"
    bool skipping_ = false;    // inside a line that was too long, until its line end
    bool ended_ = false;
};

// A LineSplitter over a descriptor read by the runtime. Reads go through an 8192-byte buffer.
class LineReader {
  public:
    using OverlongLine = LineSplitter::OverlongLine;

    explicit LineReader(asio::posix::stream_descriptor& fd, OverlongLine on_overlong = {},
                        std::size_t max_line = kMaxLineBytes)
        : fd_(fd), lines_(std::move(on_overlong), max_line) {}

    // The next line, or none at the end of the stream or on a read error.
    Task<std::optional<std::string>> next();

  private:
    asio::posix::stream_descriptor& fd_;
    LineSplitter lines_;
};

// Whether the text holds a byte of value 0x80 or more.
bool has_non_ascii(std::string_view text);

}  // namespace nuvak::process
