// The fake hospital system (engine/hbys/server.cjs) as a child process on a free 127.0.0.1 port,
// with its control API:
//
//   testing::FakeHbys hbys;
//   hbys.url();                                         // "http://127.0.0.1:<port>/"
//   hbys.control("/_control/configure", {{"users", ...}});
//   hbys.logins();                                      // the admin log: [{username, ok, ...}]
//
// It ends when the object goes (its piped input closes).
#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>

#include "support/invoke_process.hpp"
#include "support/scratch_dir.hpp"
#include "util/json.hpp"

namespace nuvak::testing {

class FakeHbys {
  public:
    FakeHbys()
        : child_({NUVAK_STAGED_RESOURCES "/node",
                  {std::string(NUVAK_SOURCE_DIR) + "/engine/hbys/server.cjs", "--port", "0"},
                  dir_.path(),
                  {},
                  {},
                  dir_ / "hbys.stderr",
                  true}) {
        // "LISTENING http://127.0.0.1:<port> control=<token>"
        std::string text = child_.read_line().value_or("");
        const std::string head = "LISTENING http://127.0.0.1:";
        auto space = text.find(" control=");
        if (!text.starts_with(head) || space == std::string::npos)
            throw std::runtime_error("fake HBYS did not start: " + text + child_.stderr_text());
        origin_ = text.substr(10, space - 10);
        token_ = text.substr(space + 9);
    }
    ~FakeHbys() {
        child_.close_input();
        (void)child_.wait_exit();
    }

    // The address as the settings hold it.
    std::string url() const { return origin_ + "/"; }

    // GET (no body) or POST (a body) on the control API; the answer's JSON.
    json control(const std::string& route, const std::optional<json>& body = std::nullopt) {
        return http(route, body, true);
    }
    json logins() { return control("/_control/logins"); }
    json sessions() { return control("/_control/sessions"); }

    // A plain request to the system, as a browser would send it (a form body when given).
    json http(const std::string& route, const std::optional<json>& body, bool with_token,
              const std::string& form = {}) {
        CURL* c = curl_easy_init();
        if (!c) throw std::runtime_error("curl");
        std::string url = origin_ + route, out;
        curl_slist* headers = nullptr;
        std::string token_header = "X-Control-Token: " + token_;
        if (with_token) headers = curl_slist_append(headers, token_header.c_str());
        std::string payload = body ? body->dump() : form;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
        if (body || !form.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
                static_cast<std::string*>(u)->append(p, s * n);
                return s * n;
            });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
        CURLcode rc = curl_easy_perform(c);
        curl_slist_free_all(headers);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK)
            throw std::runtime_error(std::string("fake HBYS: ") + curl_easy_strerror(rc));
        return out.empty() ? json(nullptr) : json::parse(out, nullptr, false);
    }

    // What a user does in the browser: logs in on the page the engine pointed at.
    void browser_login(const std::string& login_url, const std::string& username,
                       const std::string& password) {
        auto q = login_url.find("ticket=");
        std::string ticket = q == std::string::npos ? "" : login_url.substr(q + 7);
        char* u = curl_easy_escape(nullptr, username.c_str(), 0);
        char* p = curl_easy_escape(nullptr, password.c_str(), 0);
        std::string form = "username=" + std::string(u) + "&password=" + p + "&ticket=" + ticket;
        curl_free(u);
        curl_free(p);
        (void)http("/login", std::nullopt, false, form);
    }

  private:
    ScratchDir dir_;
    ChildProcess child_;
    std::string origin_;
    std::string token_;
};

}  // namespace nuvak::testing
