#pragma once
// Timing behaviour of the calling thread. Our timer threads wait for deadlines in whole
// milliseconds; the kernel may otherwise delay each wake-up by its default timer slack (50 us on
// Linux), which adds jitter to the row tick and the MIDI clock.
//
// Threads: acts on the calling thread only; called first thing by each timer thread.

#include <cstdint>

namespace rondel::platform {

// The timer slack our timer threads run with: far below the millisecond grain they work on.
inline constexpr std::uint64_t timerSlackNanoseconds = 1000;

// lowerTimerSlack: sets the calling thread's timer slack to timerSlackNanoseconds. False when the
// platform refuses or has no such setting.
bool lowerTimerSlack();

} // namespace rondel::platform
