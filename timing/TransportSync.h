#pragma once
// TransportSync: the row tick's side of following the JACK transport. While the transport rolls
// with bar and beat, the time base's zero is kept on the transport's beat 0, so every row, whose
// loop counts whole beats from time zero, starts its loop on a transport beat (a loop of a bar's
// beats on the bar); the rows take the transport's tempo. While it stands or rolls without bar and
// beat, the rows get the time and period of the last tick that followed it: they hold their
// position.
//
// Threads: the row timer thread only (and construction).

#include "platform/TransportFollower.h"

namespace rondel {

class TimeBase;

class TransportSync {
  public:
    // The time (time-base seconds) and period (seconds per beat) the rows are ticked with.
    struct Step {
        double time;
        double period;
    };

    // begin: the rows start following the transport at time now with period (the present tempo,
    // which they hold until the transport rolls).
    void begin(double now, double period);
    // step: one row tick at now (a reading of timeBase) with the transport as published. While it
    // rolls, timeBase is restarted at the transport's beat 0 whenever that moved, and the result
    // is now on the restarted time base with the transport's beat length on the steady clock;
    // otherwise the held step. A beat 0 that moved a little later (the frame clock's line moved)
    // would step the rows' time back, which a loop takes for its wrap: the rows' time stands
    // still instead until the time base catches up; a step back of more than MaxStepBack is a
    // relocation of the transport and is followed.
    Step step(const platform::TransportBeat& transport, TimeBase& timeBase, double now);

    static constexpr double MaxStepBack = 0.02;

  private:
    Step m_held{0.0, 1.0};
};

} // namespace rondel
