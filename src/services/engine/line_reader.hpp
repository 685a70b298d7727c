// Reading a child's output pipe line by line, and the UTF-8 checks its lines go through.
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime.hpp"

namespace nuvak::process {

// Lines end at "\n"; a "\r" before it is dropped. Lines may be of any length; a last line
// without "\n" still counts. Reads go through an 8192-byte buffer.
class LineReader {
  public:
    explicit LineReader(asio::posix::stream_descriptor& fd) : fd_(fd) {}

    // The next line, or none at the end of the stream or on a read error.
    Task<std::optional<std::string>> next();

  private:
    std::optional<std::string> take_line();

    asio::posix::stream_descriptor& fd_;
    std::string buffer_;
    size_t scanned_ = 0;
    bool ended_ = false;
};

// Whether the text holds a byte of value 0x80 or more.
bool has_non_ascii(std::string_view text);

}  // namespace nuvak::process
