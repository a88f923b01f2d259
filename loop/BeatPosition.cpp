#include "loop/BeatPosition.h"

#include <cmath>
#include <cstdint>

namespace rondel {

void BeatPosition::update(double x, double p)
{
    if (std::isfinite(p) && p > 0.0)
        period = p;
    const double newBeats = (x - start) / period;
    if (!std::isfinite(newBeats)) {
        wrapped = false;
        return;
    }
    if (beatCount == 0)
        beatCount = 1;

    beats = newBeats;
    // The whole beats taken modulo 2^32 (an unsigned 32-bit count), computed without a conversion
    // that could overflow for very long runs or very short periods.
    const double whole = std::fmod(std::trunc(beats), 4294967296.0);
    const auto count32 = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    beatIndex = count32 % beatCount;
    beatFraction = beats - std::floor(beats);
    loopBeats = beatIndex + beatFraction;
    const double newPosition = loopBeats / beatCount;
    wrapped = newPosition < position;
    position = newPosition;
}

} // namespace rondel
