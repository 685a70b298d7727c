// The engine's first start, put off until the window has painted its first page: whichever comes
// first starts it, the shell's word that the page painted or a request that finds no engine.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace nuvak {

class EngineStartGate {
  public:
    // Starts the engine and calls `ended` once that start has ended, whether an engine runs then
    // or not. Called at most once, on the thread that opened the gate.
    using Start = std::function<void(std::function<void()> ended)>;

    // Holds `start` until open() or a request's need; an earlier start held and not yet run is
    // replaced. Nothing is held after close().
    void hold(Start start);
    // Runs the start held, if any (the page painted).
    void open();
    // A request that found no engine: when a start is held or under way, runs it if held and
    // answers true; `then` runs once that start has ended. False when none is held or under way
    // (no engine is coming: the request fails as it would).
    bool after_start(std::function<void()> then);
    // The program ends: a start still held never runs, and the requests waiting go on at once.
    void close();

  private:
    enum class Phase { Idle, Held, Starting, Closed };
    void run(Start start);
    void ended();

    std::mutex mutex_;
    Phase phase_ = Phase::Idle;
    Start start_;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace nuvak
