// Work handed to the GLib main loop from any thread, run there in the order it was posted.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

namespace nuvak::shell {

class MainQueue {
  public:
    // Runs `fn` on the default main context after everything posted before it.
    void post(std::function<void()> fn);

    // On the main thread: nothing posted waits to run, neither queued nor in the batch being run.
    // What the main thread does now then comes after everything posted so far.
    bool clear() const;

    // Attaches the queue's source to the default main context.
    MainQueue();
    // Work not yet run is dropped with the source: it would otherwise run on a queue that is gone.
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

  private:
    struct Source;
    static MainQueue* queue_of(GSource* source);
    static int prepare(GSource* source, int* timeout);
    static int check(GSource* source);
    static int dispatch(GSource* source, int (*)(void*), void*);
    void drain();

    // One source for the queue's whole life: an answer costs no source of its own, and the loop
    // is woken only when it may be about to sleep. `pending_` is set by post() before it reads
    // `may_sleep_`; prepare() sets `may_sleep_` before it reads `pending_`: of two such orders at
    // least one side sees the other, so either the loop finds the work before it polls or the
    // post wakes it.
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::atomic<bool> pending_{false};    // work queued that no dispatch has taken yet
    std::atomic<bool> may_sleep_{false};  // the loop has prepared to poll and not yet checked
    bool draining_ = false;               // main thread only: a batch is being run
    GMainContext* context_ = nullptr;
    GSource* source_ = nullptr;
};

}  // namespace nuvak::shell
