/*
 * Runs one blocking HTTP request through libcurl and checks URLs before use. perform builds an
 * easy handle, a header list and its options, then libcurl calls on_write for each body chunk; a
 * Transfer on perform's stack is the state the two share. on_write either hands chunks to the
 * caller's sink or buffers them up to the size limit, and records why it stopped so perform can
 * report that instead of libcurl's generic write error. check_url relies on url_parts having
 * lower-cased the scheme and host.
 */
#include "util/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace nuvak::http {

namespace {

// Loopback traffic stays on this machine; sending it to a proxy would only leak it.
constexpr const char* kNoProxy = "127.0.0.1,localhost,::1";

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Reached by on_write through CURLOPT_WRITEDATA; it lives on perform's stack, so it outlives
// curl_easy_perform.
struct Transfer {
    CURL* easy = nullptr;
    const ChunkSink* sink = nullptr;
    std::uint64_t max_body = 0;
    std::string body;
    std::optional<std::string> stop_reason;  // why the write callback ended the transfer
};

// libcurl reports -1 when the answer announced no length; that becomes none rather than a huge
// unsigned value.
std::optional<std::uint64_t> announced_length(CURL* easy) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

// Returning anything other than n makes libcurl abort the transfer with a write error. With a
// sink, max_body is not enforced and body stays empty.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view chunk(data, n);
    if (t->sink && *t->sink) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (!(*t->sink)(Chunk{chunk, status, announced_length(t->easy)})) {
            t->stop_reason = "the transfer was stopped by its receiver";
            return 0;
        }
        return n;
    }
    // Checked before appending: with a limit of 100 and 95 bytes held, a 10-byte chunk is refused
    // whole and body keeps its 95 bytes.
    if (t->body.size() + n > t->max_body) {
        t->stop_reason = fmt::format("the answer is larger than {} bytes", t->max_body);
        return 0;
    }
    t->body.append(chunk);
    return n;
}

// ASCII-only and independent of the locale: OR-ing 0x20 maps 'A'..'Z' to 'a'..'z' and leaves every
// other byte as it is.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    });
    return s;
}

}  // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<UrlParts> url_parts(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    // text.c_str() would end at an embedded NUL, so such a URL would be read as a shorter one; it
    // is refused instead.
    if (!u || url.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    UrlParts parts;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        parts.scheme = lower(scheme);
        curl_free(scheme);
    }
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts.host = lower(host);
        curl_free(host);
    }
    // A relative URL, or one without a host, has no scheme or host to check, so it is refused.
    if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
    return parts;
}

std::expected<void, std::string> check_url(std::string_view url, bool allow_loopback_http) {
    auto parts = url_parts(url);
    if (!parts) return std::unexpected(fmt::format("not a valid address: {}", url));
    if (parts->scheme == "https") return {};
    if (parts->scheme == "http" && allow_loopback_http &&
        (parts->host == "127.0.0.1" || parts->host == "[::1]" || parts->host == "localhost"))
        return {};
    return std::unexpected(
        fmt::format("refusing the insecure address {} (only https is allowed)", url));
}

std::expected<Response, std::string> perform(const Request& request, const ChunkSink& sink) {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected("the HTTP client could not be created");
    CURL* c = easy.get();

    Transfer t;
    t.easy = c;
    t.sink = &sink;
    t.max_body = request.max_body_bytes;
    // libcurl writes its detail text here during curl_easy_perform; it stays empty when there is
    // none.
    char error_detail[CURL_ERROR_SIZE] = {};

    curl_slist* raw_headers = nullptr;
    for (const auto& h : request.headers) {
        std::string line = h.name + ": " + h.value;
        // On failure curl_slist_append returns null and leaves the old list alone, so the list
        // built so far must be freed here.
        curl_slist* next = curl_slist_append(raw_headers, line.c_str());
        if (!next) {
            curl_slist_free_all(raw_headers);
            return std::unexpected("out of memory");
        }
        raw_headers = next;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOPROXY, kNoProxy);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout->count()));
    if (request.stall_timeout) {
        // A speed under 1 byte per second for stall_timeout seconds means nothing arrived in that
        // time.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.stall_timeout->count()));
    }
    if (request.follow_https_redirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Credentials set by the caller stay with the host they were meant for.
        curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    } else {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // POSTFIELDSIZE_LARGE is set so a body containing NUL bytes is sent whole instead of being
        // cut at the first NUL.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // A refusal from on_write also shows up as a libcurl write error; its own reason is the
        // more useful text.
        if (t.stop_reason) return std::unexpected(*t.stop_reason);
        std::string text = curl_easy_strerror(rc);
        if (error_detail[0] != '\0') text += fmt::format(": {}", error_detail);
        return std::unexpected(std::move(text));
    }
    Response r;
    // The status stays 0 when no answer code was received.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    r.content_length = announced_length(c);
    r.body = std::move(t.body);
    return r;
}

}  // namespace nuvak::http
