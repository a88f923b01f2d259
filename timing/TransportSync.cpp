/*
 * Each rolling tick stores the step it returns, and ticks without a rolling transport repeat it.
 */
#include "timing/TransportSync.h"

#include "timing/TimeBase.h"

#include <chrono>

namespace rondel {

void TransportSync::begin(double now, double period)
{
    m_held = Step{now, period};
}

TransportSync::Step TransportSync::step(const platform::TransportBeat& transport, TimeBase& timeBase, double now)
{
    if (transport.status != platform::TransportBeat::Status::Rolling)
        return m_held;
    const TimeBase::TimePoint beatZero{std::chrono::nanoseconds(transport.beatZeroNs)};
    const TimeBase::TimePoint start = timeBase.start();
    // With start at 10 s and beat 0 at 12 s, a now of 5 becomes 3: the same instant.
    if (beatZero != start) {
        // The tick's reading, counted from the new zero.
        now += TimeBase::seconds(start, beatZero);
        timeBase.restartAt(beatZero);
    }
    // After 8.00, a 7.99 is held at 8.00 but 7.90 passes.
    if (now < m_held.time && now >= m_held.time - MaxStepBack)
        now = m_held.time;
    m_held = Step{now, transport.steadySecondsPerBeat};
    return m_held;
}

} // namespace rondel
