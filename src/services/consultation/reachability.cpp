#include "services/consultation/reachability.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace nuvak::consultation {

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The body is never read: the first byte ends the transfer (the response already counts).
size_t stop_at_body(char*, size_t, size_t, void*) {
    return 0;
}

// The blank line that ends a final (not 1xx) response head ends the transfer too, so a server
// that sends its head and then stalls is still an answer.
size_t stop_at_head_end(char* data, size_t size, size_t count, void* handle) {
    const std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 ? 0 : size * count;
}

}  // namespace

bool hbys_reachable(const std::string& url, std::chrono::milliseconds timeout) {
    // Parsed without a default or guessed scheme: "hbys.local" is no address here.
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    const std::string s = scheme;
    curl_free(scheme);
    if (s != "http" && s != "https") return false;

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return false;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stop_at_body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, stop_at_head_end);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, c);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK) return status > 0;
    return rc == CURLE_WRITE_ERROR && status > 0;
}

}  // namespace nuvak::consultation
