#include "timing/TimeBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace rondel {

TimeBase& TimeBase::instance()
{
    // Never destroyed: timer threads and MIDI callbacks may still read the clock while the
    // program's exit clean-ups run.
    static TimeBase* const base = new TimeBase(&platform::steadyNow);
    return *base;
}

TimeBase::TimeBase(Source source)
    : m_source(source ? std::move(source) : Source(&platform::steadyNow))
    , m_start(m_source().time_since_epoch().count())
{
}

double TimeBase::now() const
{
    return seconds(m_source(), start());
}

void TimeBase::restart()
{
    m_start.store(m_source().time_since_epoch().count(), std::memory_order_relaxed);
}

void TimeBase::restartAt(TimePoint point)
{
    m_start.store(point.time_since_epoch().count(), std::memory_order_relaxed);
}

TimeBase::TimePoint TimeBase::reading() const
{
    return m_source();
}

TimeBase::TimePoint TimeBase::start() const
{
    return TimePoint(TimePoint::duration(m_start.load(std::memory_order_relaxed)));
}

double TimeBase::seconds(TimePoint point, TimePoint start)
{
    return std::chrono::duration<double>(point - start).count();
}

TimeBase::TimePoint TimeBase::point(double seconds, TimePoint start)
{
    // Rounded to the clock's grain; a time beyond the clock's range (a broken value, infinity
    // included) saturates instead of overflowing, and NaN gives start.
    constexpr double Limit = 4.0e9; // seconds, about half the 292 years a nanosecond count holds
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -Limit, Limit);
    return start + std::chrono::duration_cast<TimePoint::duration>(
                       std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(clamped)));
}

} // namespace rondel
