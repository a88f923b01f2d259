#pragma once
// atMilliseconds: a steady-clock reading so many milliseconds after the clock's epoch, for tests
// that script the time base's source in whole milliseconds.

#include "platform/SteadyClock.h"

#include <chrono>
#include <cstdint>

namespace rondel::test {

inline platform::TimePoint atMilliseconds(std::int64_t ms)
{
    return platform::TimePoint(std::chrono::milliseconds(ms));
}

} // namespace rondel::test
