#include "timing/TimerResolution.h"

#include <atomic>

namespace rondel {

namespace {

// Guards alive. Timer threads lower their own timer slack when they start (ThreadTiming), which
// is the finest timing request Linux offers; the guards record that the request is in force.
std::atomic<int> activeGuards{0};

} // namespace

TimerResolution::TimerResolution()
{
    activeGuards.fetch_add(1);
}

TimerResolution::~TimerResolution()
{
    activeGuards.fetch_sub(1);
}

bool TimerResolution::active()
{
    return activeGuards.load() > 0;
}

} // namespace rondel
