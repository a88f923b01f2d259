/*
 * Asks the Linux kernel, through prctl, for tighter wake-ups of the calling thread; elsewhere
 * reports false.
 */
#include "platform/ThreadTiming.h"

#if defined(__linux__)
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

} // namespace rondel::platform
