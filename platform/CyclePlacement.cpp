#include "platform/CyclePlacement.h"

#include <cmath>

namespace rondel::platform {

void CyclePlacement::restart()
{
    m_clock.reset(m_sampleRate);
    m_restarts.fetch_add(1, std::memory_order_relaxed);
}

void CyclePlacement::beginCycle(std::uint32_t cycleStart, std::uint32_t frames, double sampleRate, std::int64_t wokeNs,
                                std::int64_t serverNs)
{
    m_frame = m_widening ? m_frame + static_cast<std::uint32_t>(cycleStart - static_cast<std::uint32_t>(m_frame))
                         : cycleStart;
    m_widening = true;
    if (sampleRate != m_sampleRate) {
        m_sampleRate = sampleRate;
        m_clock.reset(sampleRate);
    }
    if (m_xrun.exchange(false, std::memory_order_acq_rel)) {
        restart();
    } else if (m_clock.ready()) {
        const auto lineNs = static_cast<double>(m_clock.nsAt(static_cast<double>(m_frame)));
        if (static_cast<double>(wokeNs) < lineNs - EarlyStepNs ||
            (serverNs >= 0 && std::abs(static_cast<double>(serverNs) - lineNs) > ServerStepNs)) {
            restart();
        }
    }
    m_clock.observe(m_frame, frames, wokeNs);
}

} // namespace rondel::platform
