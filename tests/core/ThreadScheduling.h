#pragma once
// The scheduling of test threads and of the threads under test.

#include "platform/ThreadTiming.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace rondel::test {

struct Scheduling {
    int policy = -1;
    int priority = -1;
};

// currentScheduling: the calling thread's policy and priority.
inline Scheduling currentScheduling()
{
    Scheduling scheduling;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &scheduling.policy, &param) == 0)
        scheduling.priority = param.sched_priority;
    return scheduling;
}

// realtimeAllowed: whether a thread of this process may run SCHED_FIFO at the timers' priority
// (the rights vary from machine to machine).
inline bool realtimeAllowed()
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = platform::timerRealtimePriority;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

} // namespace rondel::test
