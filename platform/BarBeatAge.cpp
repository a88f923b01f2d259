#include "platform/BarBeatAge.h"

#include <cmath>

namespace rondel::platform {

std::uint32_t BarBeatAge::observe(const TransportReading& reading, std::uint64_t transportFrame)
{
    if (reading.rolling && !m_previousRolling) {
        m_deciding = true;
    }
    const bool rolledOn = reading.rolling && m_previousRolling;
    const std::uint64_t moved =
        transportFrame >= m_previousTransportFrame ? transportFrame - m_previousTransportFrame : 0;
    const bool stepped = rolledOn && moved > 0 && moved <= MaxCycleFrames;
    if (m_deciding && stepped && reading.hasBarBeat && m_previousHasBarBeat) {
        const double ticks =
            static_cast<double>(moved) / reading.sampleRate * reading.beatsPerMinute / 60.0 * reading.ticksPerBeat;
        if (std::isfinite(ticks) && ticks >= DecidingTicks) {
            m_oneCycleOld =
                reading.bar == m_previousBar && reading.beat == m_previousBeat && reading.tick == m_previousTick;
            m_deciding = false;
        }
    }
    const std::uint32_t age = m_oneCycleOld && stepped ? static_cast<std::uint32_t>(moved) : 0;
    m_previousRolling = reading.rolling;
    m_previousHasBarBeat = reading.hasBarBeat;
    m_previousBar = reading.bar;
    m_previousBeat = reading.beat;
    m_previousTick = reading.tick;
    m_previousTransportFrame = transportFrame;
    return age;
}

} // namespace rondel::platform
