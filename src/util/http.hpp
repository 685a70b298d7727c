// One HTTP request over libcurl, blocking the calling thread: the problem report and the updater
// use it. Proxies come from http_proxy/https_proxy/no_proxy as usual, except that loopback
// addresses never go through a proxy. Redirects are not followed unless a request asks for it,
// and then only to https.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak::http {

// libcurl's process-wide set-up. Called once at start before other threads exist; later calls
// change nothing.
void global_init();

// Header values may be secret (a bearer token): the client never enables libcurl's debug output,
// so no header is ever written anywhere.
struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::chrono::seconds connect_timeout{30};
    std::optional<std::chrono::seconds> total_timeout;  // none: no limit on the whole transfer
    // A transfer that receives nothing for this long is ended (long downloads have no total limit).
    std::optional<std::chrono::seconds> stall_timeout;
    bool follow_https_redirects = false;
    std::uint64_t max_body_bytes = 16u * 1024u * 1024u;
};

struct Response {
    long status = 0;
    std::string body;  // empty when a chunk sink took the body
    std::optional<std::uint64_t> content_length;
};

// Receives each chunk of the body as it arrives, with the answer's status and its announced
// length when there is one. Answering false ends the transfer with an error.
struct Chunk {
    std::string_view data;
    long status = 0;
    std::optional<std::uint64_t> total;
};
using ChunkSink = std::function<bool(const Chunk& chunk)>;

// The error is libcurl's text (with its detail when it has one).
std::expected<Response, std::string> perform(const Request& request, const ChunkSink& sink = {});

// The scheme and host of an absolute URL, lower-cased, or none when it cannot be read.
struct UrlParts {
    std::string scheme;
    std::string host;
};
std::optional<UrlParts> url_parts(std::string_view url);

// Whether a URL may be used: https always; http only when `allow_loopback_http` is set and the
// host is 127.0.0.1, [::1] or localhost. The error names why.
std::expected<void, std::string> check_url(std::string_view url, bool allow_loopback_http);

}  // namespace nuvak::http
