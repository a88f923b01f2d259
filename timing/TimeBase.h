#pragma once
// TimeBase: the one program-wide clock. now() is seconds since start as a double, read from the
// steady clock at nanosecond resolution, so a reading is exact to well below a microsecond for
// centuries; there is no wrap. restart() makes the present moment time zero.
//
// Times handed between threads are either time-base seconds (what the engine and the listeners
// work in) or steady-clock readings (what the platform MIDI service works in: input stamps, the
// times at which outputs must leave). secondsAt and pointAt convert between the two at the
// current start; a caller that converts several times as one (a clock wake-up) takes start() once
// and converts with it, so a restart on another thread cannot split its work between two zeros.
//
// Threads: every operation from any thread (lock-free, no allocation); restart on the GUI thread,
// restartAt on the row timer thread while the rows follow a transport (the GUI thread then does
// not restart).

#include "platform/SteadyClock.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace rondel {

class TimeBase {
  public:
    using TimePoint = platform::TimePoint;
    // Source: readings of a steady clock. The default reads the machine's steady clock.
    using Source = std::function<TimePoint()>;

    // instance: the program's time base, created on first use (reads the steady clock).
    static TimeBase& instance();

    // A time base on another source (tests inject a scripted clock). An empty source falls back to
    // the steady clock.
    explicit TimeBase(Source source);
    TimeBase(const TimeBase&) = delete;
    TimeBase& operator=(const TimeBase&) = delete;

    // now: seconds from start to the source's present reading. Negative only if the source ran
    // backwards, which a steady clock never does.
    double now() const;
    // restart: the source's present reading becomes time zero.
    void restart();
    // restartAt: the reading point becomes time zero (a transport's beat 0, which may lie in the
    // past or the future).
    void restartAt(TimePoint point);
    // reading: the raw reading of the source.
    TimePoint reading() const;
    // start: the reading that is time zero.
    TimePoint start() const;

    // secondsAt: the time-base time of a reading, at the current start.
    double secondsAt(TimePoint point) const { return seconds(point, start()); }
    // pointAt: the reading of a time-base time, at the current start.
    TimePoint pointAt(double seconds) const { return point(seconds, start()); }

    // seconds, point: the same conversions for a given start. point rounds to the nanosecond;
    // NaN gives start, and times beyond about 126 years either way are held there.
    static double seconds(TimePoint point, TimePoint start);
    static TimePoint point(double seconds, TimePoint start);

  private:
    Source m_source;
    std::atomic<TimePoint::rep> m_start;
};

} // namespace rondel
