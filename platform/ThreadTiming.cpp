#include "platform/ThreadTiming.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace rondel::platform {

bool lowerTimerSlack()
{
#if defined(__linux__)
    return prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(timerSlackNanoseconds), 0, 0, 0) == 0;
#else
    return false;
#endif
}

bool raiseToRealtime()
{
#if defined(__linux__)
    sched_param param{};
    param.sched_priority = timerRealtimePriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
#else
    return false;
#endif
}

} // namespace rondel::platform
