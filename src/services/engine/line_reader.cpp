#include "services/engine/line_reader.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvak::process {

std::optional<std::string> LineReader::take_line() {
    auto nl = buffer_.find('\n', scanned_);
    if (nl == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Task<std::optional<std::string>> LineReader::next() {
    std::array<char, 8192> chunk;
    for (;;) {
        if (auto line = take_line()) co_return line;
        if (ended_) {
            if (buffer_.empty()) co_return std::nullopt;
            std::string last = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            if (!last.empty() && last.back() == '\r') last.pop_back();
            co_return last;
        }
        auto [ec, n] =
            co_await fd_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (n > 0) buffer_.append(chunk.data(), n);
        if (ec) ended_ = true;
    }
}

bool has_non_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace nuvak::process
