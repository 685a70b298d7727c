#include "services/engine/line_reader.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace nuvak::process {

std::optional<std::string> LineSplitter::take_line() {
    const char* base = buffer_.data() + begin_;
    const std::size_t size = buffer_.size() - begin_;
    const void* nl = std::memchr(base + scanned_, '\n', size - scanned_);
    if (!nl) {
        scanned_ = size;
        return std::nullopt;
    }
    std::size_t len = static_cast<const char*>(nl) - base;
    std::string line(base, len);
    begin_ += len + 1;
    scanned_ = 0;
    if (begin_ == buffer_.size()) {
        buffer_.clear();
        begin_ = 0;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void LineSplitter::append(const char* data, std::size_t size) {
    if (skipping_) {
        // The rest of a line that was too long: nothing is kept up to its line end.
        const void* nl = std::memchr(data, '\n', size);
        if (!nl) return;
        skipping_ = false;
        std::size_t skip = static_cast<const char*>(nl) - data + 1;
        data += skip;
        size -= skip;
    }
    // Bytes already handed out are dropped before the buffer grows.
    if (begin_ > 0 &&
        (begin_ >= buffer_.size() / 2 || buffer_.size() + size > buffer_.capacity())) {
        buffer_.erase(0, begin_);
        begin_ = 0;
    }
    buffer_.append(data, size);
    // A line without an end that has outgrown the limit is dropped whole; a complete line in
    // the buffer is never lost to a later one.
    const std::size_t pending = buffer_.size() - begin_;
    if (pending > max_line_ &&
        !std::memchr(buffer_.data() + begin_ + scanned_, '\n', pending - scanned_)) {
        if (on_overlong_)
            on_overlong_(pending, std::string_view(buffer_).substr(
                                      begin_, std::min(pending, kDroppedLineStartBytes)));
        buffer_.clear();
        buffer_.shrink_to_fit();
        begin_ = 0;
        scanned_ = 0;
        skipping_ = true;
    }
}

std::optional<std::string> LineSplitter::next() {
    while (auto line = take_line()) {
        // A line that ended within the chunk after the limit was passed is still too long.
        if (line->size() <= max_line_) return line;
        if (on_overlong_)
            on_overlong_(line->size(), std::string_view(*line).substr(
                                           0, std::min(line->size(), kDroppedLineStartBytes)));
    }
    if (!ended_ || begin_ == buffer_.size()) return std::nullopt;
    std::string last = buffer_.substr(begin_);
    buffer_.clear();
    begin_ = 0;
    scanned_ = 0;
    if (!last.empty() && last.back() == '\r') last.pop_back();
    return last;
}

Task<std::optional<std::string>> LineReader::next() {
    std::array<char, 8192> chunk;
    for (;;) {
        if (auto line = lines_.next()) co_return line;
        if (lines_.ended()) co_return std::nullopt;
        auto [ec, n] =
            co_await fd_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (n > 0) lines_.append(chunk.data(), n);
        if (ec) lines_.end();
    }
}

bool has_non_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace nuvak::process
