#pragma once
// TimeBase: the one program-wide clock. now() is seconds since start as a double, from a 32-bit
// millisecond counter that wraps modulo 2^32, so now() is never negative.
//
// Threads: now() from any thread (lock-free); restart() on the GUI thread.

#include <atomic>
#include <cstdint>
#include <functional>

namespace rondel {

class TimeBase {
public:
    // A 32-bit millisecond counter. The default reads the steady clock.
    using MillisecondSource = std::function<std::uint32_t()>;

    // instance: the program's time base, created on first use (reads the steady clock).
    static TimeBase& instance();

    // A time base on another millisecond source (tests inject one to reach the wrap).
    explicit TimeBase(MillisecondSource source);
    TimeBase(const TimeBase&) = delete;
    TimeBase& operator=(const TimeBase&) = delete;

    // now: (counter - start) modulo 2^32, in seconds.
    double now() const;
    // restart: the current counter reading becomes time zero.
    void restart();
    // milliseconds: the raw counter reading.
    std::uint32_t milliseconds() const;

private:
    MillisecondSource m_source;
    std::atomic<std::uint32_t> m_start;
};

} // namespace rondel
