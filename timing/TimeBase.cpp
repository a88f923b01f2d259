#include "timing/TimeBase.h"

#include "platform/SteadyMilliseconds.h"

#include <utility>

namespace rondel {

TimeBase& TimeBase::instance()
{
    // Never destroyed: timer threads and MIDI callbacks may still read the clock while the
    // program's exit clean-ups run.
    static TimeBase* const base = new TimeBase(&platform::steadyMilliseconds);
    return *base;
}

TimeBase::TimeBase(MillisecondSource source)
    : m_source(source ? std::move(source) : MillisecondSource(&platform::steadyMilliseconds)),
      m_start(m_source())
{
}

double TimeBase::now() const
{
    // Unsigned 32-bit subtraction: a counter that wrapped past 2^32 still gives the elapsed time.
    const std::uint32_t elapsed = m_source() - m_start.load(std::memory_order_relaxed);
    return static_cast<double>(elapsed) / 1000.0;
}

void TimeBase::restart() { m_start.store(m_source(), std::memory_order_relaxed); }

std::uint32_t TimeBase::milliseconds() const { return m_source(); }

} // namespace rondel
