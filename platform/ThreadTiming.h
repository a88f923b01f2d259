#pragma once
// Timing behaviour of the calling thread. Our timer threads wait for deadlines in whole
// milliseconds; the kernel may otherwise delay each wake-up by its default timer slack (50 us on
// Linux), which adds jitter to the row tick and the MIDI clock. On a busy machine an ordinary
// thread may also wake tens of milliseconds late, past the look-ahead the clock and the rows hand
// their messages over with; where the system allows it, the timer threads run realtime, below
// an audio server's process threads.
//
// Threads: acts on the calling thread only; called first thing by each timer thread.

#include <cstdint>

namespace rondel::platform {

// The timer slack our timer threads run with: far below the millisecond grain they work on.
inline constexpr std::uint64_t timerSlackNanoseconds = 1000;

// lowerTimerSlack: sets the calling thread's timer slack to timerSlackNanoseconds. False when the
// platform refuses or has no such setting.
bool lowerTimerSlack();

// The realtime priority (SCHED_FIFO) our timer threads ask for: above every ordinary thread, below
// the priorities JACK gives its process threads (10 and up), so a timer never delays an audio
// cycle.
inline constexpr int timerRealtimePriority = 5;

// raiseToRealtime: schedules the calling thread SCHED_FIFO at timerRealtimePriority. False when the
// system refuses (no realtime rights: the thread keeps its ordinary scheduling) or has no such
// setting.
bool raiseToRealtime();

} // namespace rondel::platform
