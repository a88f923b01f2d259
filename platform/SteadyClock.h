#pragma once
// SteadyClock: the one clock every time of the program is read from: the monotonic clock of the
// machine, in nanoseconds. The time base, the input stamps and the times at which outputs must
// leave all count on it, so they compare without conversion. JACK's own clock (jack_get_time) is
// the same monotonic clock on Linux; JackMidiService checks that and corrects for a difference.
//
// Threads: any; lock-free, allocates nothing.

#include <chrono>

namespace rondel::platform {

using SteadyClock = std::chrono::steady_clock;
// TimePoint: a reading of the steady clock.
using TimePoint = SteadyClock::time_point;

inline TimePoint steadyNow()
{
    return SteadyClock::now();
}

} // namespace rondel::platform
