/*
 * Splits bytes read asynchronously from a descriptor into lines, and checks or repairs the UTF-8
 * of text. LineReader keeps unread bytes in buffer_, with scanned_ marking how far a newline has
 * already been searched so each byte is scanned once; next() reads chunks until take_line yields a
 * line or the stream ends. The UTF-8 helpers share valid_sequence, which rejects overlong forms,
 * surrogates and values beyond U+10FFFF.
 */
#include "services/line_reader.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvak::process {

std::optional<std::string> LineReader::take_line() {
    // The search resumes at scanned_; a miss records the whole buffer as searched. Both "\n" and
    // "\r\n" endings give the line without its terminator.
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
        // After end of stream or an error, bytes without a final newline come back as one last
        // line; an empty remainder ends the stream with none.
        if (ended_) {
            if (buffer_.empty()) co_return std::nullopt;
            std::string last = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            if (!last.empty() && last.back() == '\r') last.pop_back();
            co_return last;
        }
        auto [ec, n] = co_await fd_.async_read_some(asio::buffer(chunk),
                                                    asio::as_tuple(asio::use_awaitable));
        // Bytes that arrived together with an error are kept before the end is marked, so they
        // still come out.
        if (n > 0) buffer_.append(chunk.data(), n);
        if (ec) ended_ = true;
    }
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t valid_sequence(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n;
    char32_t cp;
    if ((c >> 5) == 0x6) n = 2, cp = c & 0x1F;
    else if ((c >> 4) == 0xE) n = 3, cp = c & 0x0F;
    else if ((c >> 3) == 0x1E) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = valid_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = valid_sequence(text, i);
        if (n == 0) {
            // Each invalid byte becomes one U+FFFD and decoding resumes at the next byte: "\xE2A"
            // gives U+FFFD then "A", since the three-byte lead has too few bytes after it.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool has_non_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace nuvak::process
