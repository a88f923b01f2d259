#pragma once
// PeriodicTimer: calls a callback with the time base's reading at a fixed period, on a dedicated
// thread of its own. The first expiry comes at once, then one per period, each aimed at an absolute
// deadline (start + n x period on the steady clock) so the period does not drift; an expiry that
// comes later than one whole period skips to the next deadline still ahead instead of catching up
// in a burst. The thread runs with lowered timer slack.
//
// Threads: start, stop and the destructor on the owner's thread (the GUI thread for the row tick),
// never from the timer's own callback: stop waits for that callback to return. The callback runs
// on the timer's thread and must not start or stop this timer.
//
// At program exit every timer still running is stopped (waiting for a running callback) before the
// program's static objects are destroyed, so no callback runs after exit has begun.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace rondel {

class TimeBase;

class PeriodicTimer {
  public:
    using Callback = std::function<void(double)>;

    PeriodicTimer();
    // Stops the timer.
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // start: runs callback(timeBase.now()) at once and then every period (periodMilliseconds of
    // periodSeconds; a period of 0 ms expires once, without repetition). A running timer is
    // stopped first. False, with the timer stopped, when the period is refused, the callback is
    // empty, the thread cannot be created or the program is exiting. timeBase must outlive the run.
    bool start(TimeBase& timeBase, Callback callback, double periodSeconds);
    // stop: ends the run; returns once a running callback has returned and the thread has ended.
    // Does nothing on a timer that is not running.
    void stop();

    // periodMilliseconds: seconds times 1000 truncated toward zero (0.04 s is 40 ms, below 0.001 s
    // is 0), at most 2^32 - 1 ms. Nothing for a negative or NaN period.
    static std::optional<std::uint32_t> periodMilliseconds(double seconds);

  private:
    class Run;

    std::shared_ptr<Run> m_run;
};

} // namespace rondel
