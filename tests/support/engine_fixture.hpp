// Helpers for tests that run the stand-in engine as a real child process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/runtime.hpp"
#include "services/engine/sidecar.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace nuvak::testing {

namespace fs = std::filesystem;

inline fs::path staged_resources() {
    return fs::path(NUVAK_STAGED_RESOURCES);
}
inline fs::path standin_bundle() {
    return staged_resources() / "engine.bundle.cjs";
}
inline fs::path node_binary() {
    return staged_resources() / "node";
}

// Runs a task on the runtime and waits for its result on the test thread.
template <class T>
T run_task(Runtime& rt, Task<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e, T value) {
        if (e)
            p.set_exception(e);
        else
            p.set_value(std::move(value));
    });
    return f.get();
}

inline void run_task(Runtime& rt, Task<void> task) {
    std::promise<void> p;
    auto f = p.get_future();
    asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e) {
        if (e)
            p.set_exception(e);
        else
            p.set_value();
    });
    f.get();
}

// Starts a request without waiting for it; the future carries its result.
inline std::future<std::expected<ordered_json, SidecarError>> start_request(
    Runtime& rt, std::shared_ptr<SidecarService> svc, std::string type,
    std::optional<ordered_json> payload = std::nullopt,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    auto p = std::make_shared<std::promise<std::expected<ordered_json, SidecarError>>>();
    auto f = p->get_future();
    auto task = send_engine_request(std::move(svc), std::move(type), std::move(payload), timeout);
    asio::co_spawn(rt.io(), std::move(task),
                   [p](std::exception_ptr e, std::expected<ordered_json, SidecarError> r) {
                       if (e)
                           p->set_exception(e);
                       else
                           p->set_value(std::move(r));
                   });
    return f;
}

inline std::expected<ordered_json, SidecarError> ask(
    Runtime& rt, std::shared_ptr<SidecarService> svc, std::string type,
    std::optional<ordered_json> payload = std::nullopt,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    return start_request(rt, std::move(svc), std::move(type), std::move(payload), timeout).get();
}

// Sets the stand-in engine's knobs; the test fails where the engine does not take them.
inline void configure_standin(Runtime& rt, std::shared_ptr<SidecarService> svc, const json& knobs) {
    auto r =
        ask(rt, std::move(svc), "standin.configure", ordered_json(knobs), std::chrono::seconds(30));
    ASSERT_TRUE(r) << format_sidecar_error(r.error());
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Captures what this process writes to standard error (log echo and the engine's relayed lines).
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = dir_ / "stderr.txt";
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() const {
        std::fflush(stderr);
        return read_file(file_);
    }
    // The last `size` bytes only: under a flood the whole capture can run to hundreds of MB.
    std::string tail(size_t size) const {
        std::fflush(stderr);
        std::ifstream in(file_, std::ios::binary | std::ios::ate);
        auto end = static_cast<size_t>(in.tellg());
        auto from = end > size ? end - size : 0;
        std::string out(end - from, '\0');
        in.seekg(static_cast<std::streamoff>(from));
        in.read(out.data(), static_cast<std::streamsize>(out.size()));
        return out;
    }
    bool contains(std::string_view part) const { return text().find(part) != std::string::npos; }
    size_t count(std::string_view part) const {
        auto t = text();
        size_t n = 0;
        for (auto pos = t.find(part); pos != std::string::npos; pos = t.find(part, pos + 1)) ++n;
        return n;
    }

  private:
    TempDir dir_;
    fs::path file_;
    int saved_ = -1;
};

// Reads the stand-in's request log (one JSON object per line).
inline std::vector<json> request_log(const fs::path& path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

// The scenario inline, or as "@file" when it is too big for one environment string.
inline std::string scenario_text(const TempDir& dir, const json& scenario) {
    auto text = scenario.dump();
    if (text.size() < 64 * 1024) return text;
    auto file = dir / "scenario.json";
    std::ofstream(file) << text;
    return "@" + file.string();
}

// What the stand-in gave the desktop's default opener: its stub, first on the stand-in's PATH,
// writes one line per run to this file of the test's folder and opens nothing.
inline fs::path opener_log(const TempDir& dir) {
    return dir / "opener.log";
}

// The spawn configuration of the stand-in with a scenario and a request log.
inline SpawnConfig standin_config(const TempDir& dir, const json& scenario = json::object(),
                                  AppHandle* app = nullptr) {
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "gio")
        << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opener_log(dir).string() << "'\n";
    fs::permissions(dir / "bin" / "gio", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    SpawnConfig c;
    c.program = node_binary().string();
    c.arguments = {standin_bundle().string()};
    c.environment = {{"HOME", dir.path().string()},
                     {"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                     {"NUVAK_DATA_DIR", (dir.path() / "data").string()},
                     {"NUVAK_OUTPUT_ROOT", (dir.path() / "out").string()},
                     {"NUVAK_STANDIN_LOG", (dir.path() / "requests.jsonl").string()},
                     {"NUVAK_STANDIN_SCENARIO", scenario_text(dir, scenario)}};
    c.app = app;
    return c;
}

}  // namespace nuvak::testing
