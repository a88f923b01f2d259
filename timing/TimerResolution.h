#pragma once
// TimerResolution: asks for the finest timer behaviour the platform offers for the whole run, from
// construction to destruction. On Linux this lowers the timer slack of the threads that run our
// timers; the guard records that the request is in force.

namespace rondel {

class TimerResolution {
  public:
    TimerResolution();
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

    // active: true between construction and destruction of any guard.
    static bool active();
};

} // namespace rondel
