#pragma once
// OneShotTimer: runs a callback once, on a thread of its own, after a delay in whole milliseconds.
// One thread per timer, created by the first start or schedule; it waits on a condition variable
// for an absolute steady-clock deadline. At most one run is pending: a schedule made while one is
// pending moves its deadline, so a chain of runs that each schedule the next stays one chain.
//
// Threads: start and schedule from any thread, the timer's own callback included; the destructor
// from any thread but the timer's own. shutdown from any thread; from the timer's own callback it
// only ends the runs (the thread ends when the callback returns and is joined by the destructor).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace rondel::platform {

class OneShotTimer {
  public:
    using Callback = std::function<void()>;

    // The callback runs on the timer thread, never twice at once.
    explicit OneShotTimer(Callback callback);
    // Shuts the timer down.
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // start: creates the timer thread if it does not run yet (the only allocation the timer makes
    // after construction). False when the thread cannot be created or the timer was shut down.
    bool start();
    // schedule: one run of the callback delayMs milliseconds from now, replacing a pending run.
    // Allocates nothing once the thread runs. False when the timer cannot run (see start).
    bool schedule(unsigned delayMs);
    // shutdown: drops a pending run, waits for a running callback and ends the thread. No callback
    // runs after it returns; later schedules return false.
    void shutdown();

  private:
    using Clock = std::chrono::steady_clock;

    bool startLocked();
    void run();

    Callback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    Clock::time_point m_deadline;
    bool m_pending = false;
    bool m_shutdown = false;
    std::thread m_thread;
};

} // namespace rondel::platform
