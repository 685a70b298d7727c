// Runs the headless command runner (nuvak-invoke) as a child process in a private home folder
// and talks to it line by line, for end-to-end tests:
//
//   testing::ScratchDir home;
//   testing::InvokeProcess app(home.path());
//   auto a = app.call("file_exists", {{"filePath", "/tmp"}});   // {"ok":true,"value":true,…}
//   auto e = app.wait_event("usage:queued");                     // the event's payload
//   app.close_input();
//   EXPECT_EQ(app.wait_exit(), 0);
//
// The child gets HOME = the given folder, the XDG folder variables and NUVAK_DATA_DIR removed (so
// every folder lies under that home) and then the extra variables given. Its standard error goes
// to a file beside nothing else (stderr_text()).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "util/json.hpp"

extern char** environ;

namespace nuvak::testing {

class ChildProcess {
  public:
    using Env = std::vector<std::pair<std::string, std::string>>;
    using Millis = std::chrono::milliseconds;

    struct Options {
        std::string program;
        std::vector<std::string> args;  // after argv[0]
        std::filesystem::path home;
        Env extra_env;
        std::filesystem::path cwd;  // default: home
        std::filesystem::path stderr_file;
        bool pipe_stdin = true;
    };

    explicit ChildProcess(Options o) : stderr_file_(o.stderr_file) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            auto name = v.substr(0, v.find('='));
            if (name == "HOME" || name.starts_with("XDG_") || name == "NUVAK_DATA_DIR") continue;
            bool replaced = false;
            for (const auto& [k, _] : o.extra_env) replaced = replaced || k == name;
            if (!replaced) env.emplace_back(v);
        }
        env.push_back("HOME=" + o.home.string());
        for (const auto& [k, v] : o.extra_env) env.push_back(k + "=" + v);

        int in[2] = {-1, -1}, out[2];
        if (o.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (o.pipe_stdin)
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, o.stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        auto cwd = o.cwd.empty() ? o.home : o.cwd;
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

        std::vector<std::string> argv_s{o.program};
        argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, o.program.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (o.pipe_stdin) ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) throw std::runtime_error("spawn " + o.program + ": " + std::strerror(rc));
        in_ = in[1];
        out_ = out[0];
    }

    ~ChildProcess() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    void write_line(const std::string& line) {
        std::string s = line + "\n";
        for (size_t off = 0; off < s.size();) {
            ssize_t n = ::write(in_, s.data() + off, s.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("child input closed");
            off += static_cast<size_t>(n);
        }
    }

    // One line of output, or nothing when the time ran out or the output ended.
    std::optional<std::string> read_line(Millis timeout = Millis(20000)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (out_eof_) return std::nullopt;
            auto left =
                std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buf[65536];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                out_eof_ = true;
                continue;
            }
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status, or 128 + signal number when a signal ended it; nothing on time-out.
    std::optional<int> wait_exit(Millis timeout = Millis(20000)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            // Nothing to wait on for a child's end here but polling its state.
            ::poll(nullptr, 0, 5);
        }
        return status_;
    }

    std::string stderr_text() const { return ScratchDir::read(stderr_file_); }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool out_eof_ = false;
    std::string buffer_;
    std::optional<int> status_;
    std::filesystem::path stderr_file_;
};

class InvokeProcess {
  public:
    using Millis = ChildProcess::Millis;

    explicit InvokeProcess(const std::filesystem::path& home, ChildProcess::Env extra_env = {},
                           std::filesystem::path cwd = {})
        : home_(home),
          child_({NUVAK_INVOKE_PATH,
                  {},
                  home,
                  std::move(extra_env),
                  std::move(cwd),
                  home / "nuvak-invoke.stderr",
                  true}) {}

    // Sends a command and waits for its answer (events that arrive meanwhile are kept for
    // wait_event). The answer line: {"id","cmd","ok","value"|"error"}. The arguments go out with
    // their members in the order written, as a page sends them.
    json call(const std::string& cmd, const ordered_json& args = ordered_json::object(),
              Millis timeout = Millis(20000)) {
        int id = next_id_++;
        send({{"id", id}, {"cmd", cmd}, {"args", args}});
        return answer(id, timeout);
    }

    // The same call, with the answer's value as the page receives it: members in the order the
    // answer line has them.
    ordered_json call_ordered(const std::string& cmd,
                              const ordered_json& args = ordered_json::object(),
                              Millis timeout = Millis(20000)) {
        const int id = next_id_;
        auto a = call(cmd, args, timeout);
        auto line = util::parse_strict_ordered(raw_answers_.at(json(id).dump()));
        if (!line || !line->contains("value"))
            throw std::runtime_error(cmd + " did not answer a value: " + a.dump());
        return (*line)["value"];
    }

    // Sends a request line as it is; pair with answer(id) for requests that carry an id.
    void send(const ordered_json& request) { child_.write_line(request.dump()); }
    void send_text(const std::string& line) { child_.write_line(line); }

    json answer(const json& id, Millis timeout = Millis(20000)) {
        if (auto it = answers_.find(id.dump()); it != answers_.end()) {
            json a = std::move(it->second);
            answers_.erase(it);
            return a;
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto line = next(deadline)) {
            if (line->contains("event")) continue;
            if ((*line)["id"] == id) return *line;
            answers_[(*line)["id"].dump()] = *line;
        }
        throw std::runtime_error("no answer for id " + id.dump() +
                                 "; stderr: " + child_.stderr_text());
    }

    // The payload of the next emission of `name` not yet handed out (earlier ones count).
    json wait_event(const std::string& name, Millis timeout = Millis(20000)) {
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if ((*it)["event"] == name) {
                json p = (*it)["payload"];
                events_.erase(it);
                return p;
            }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto line = next(deadline)) {
            if ((*line)["event"] == name) {
                events_.pop_back();
                return (*line)["payload"];
            }
            if (!line->contains("event")) answers_[(*line)["id"].dump()] = *line;
        }
        throw std::runtime_error("event " + name + " did not come");
    }

    // Every event line read so far and not handed out by wait_event.
    const std::deque<json>& events() const { return events_; }

    void close_input() { child_.close_input(); }
    std::optional<int> wait_exit(Millis timeout = Millis(20000)) {
        return child_.wait_exit(timeout);
    }
    void signal(int sig) { child_.signal(sig); }
    std::string stderr_text() const { return child_.stderr_text(); }
    ChildProcess& process() { return child_; }

    // Where the application keeps things under this home (XDG defaults).
    std::filesystem::path log_dir() const { return home_ / ".local/state/nuvak/logs"; }
    std::filesystem::path log_file() const { return log_dir() / "nuvak.log"; }
    std::filesystem::path crash_marker() const { return log_dir() / ".running"; }
    std::filesystem::path data_dir() const { return home_ / ".local/share/nuvak"; }

  private:
    std::optional<json> next(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = child_.read_line(left);
        if (!line) return std::nullopt;
        json j = json::parse(*line);
        if (j.contains("event"))
            events_.push_back(j);
        else if (j.contains("id"))
            raw_answers_[j["id"].dump()] = *line;
        return j;
    }

    std::filesystem::path home_;
    ChildProcess child_;
    int next_id_ = 1;
    std::map<std::string, json> answers_;
    std::map<std::string, std::string> raw_answers_;  // answer lines as written, by id
    std::deque<json> events_;
};

// Answer lines as tests compare them: the outcome without the id and the command name, and the
// two outcomes it is compared with.
inline json outcome(json answer) {
    answer.erase("id");
    answer.erase("cmd");
    return answer;
}
inline json ok(const json& value) {
    return {{"ok", true}, {"value", value}};
}
inline json failed(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

}  // namespace nuvak::testing
