#include "platform/ClockChain.h"

#include <cmath>

namespace rondel::platform {

std::optional<double> ClockChain::counted(std::int64_t ns, const CyclePlacement& placement) const
{
    if (!m_linked || !placement.clock().formed() || placement.restarts() != m_restarts || ns <= m_lastNs ||
        ns - m_lastNs > MaxGapNs) {
        return std::nullopt;
    }
    const double nsPerFrame = placement.clock().nsPerFrame() / (1.0 + m_steer);
    const double offset =
        m_lastFrame + static_cast<double>(ns - m_lastNs) / nsPerFrame - static_cast<double>(placement.frame());
    if (std::abs(offset - placement.offsetOf(ns)) * placement.clock().nsPerFrame() > JumpNs) {
        return std::nullopt;
    }
    return offset;
}

double ClockChain::offsetOf(std::int64_t ns, const CyclePlacement& placement) const
{
    return counted(ns, placement).value_or(placement.offsetOf(ns));
}

double ClockChain::place(std::int64_t ns, std::uint32_t word, const CyclePlacement& placement)
{
    if (!isClockTick(word))
        return placement.offsetOf(ns);
    m_placedNs = ns;
    m_placedOffset = offsetOf(ns, placement);
    return m_placedOffset;
}

void ClockChain::written(std::uint32_t word, const CyclePlacement& placement)
{
    if (!isClockTick(word))
        return;
    const std::int64_t ns = m_placedNs;
    const double offset = m_placedOffset;
    const double gapNs = (offset - placement.offsetOf(ns)) * placement.clock().nsPerFrame();
    if (!counted(ns, placement)) {
        m_restarts = placement.restarts();
        m_steer = 0.0;
    } else if (std::abs(gapNs) > SteerNs) {
        // The rate, relative to the line's, that closes the gap over SteerSeconds.
        m_steer = -gapNs / (SteerSeconds * 1.0e9);
    } else if (m_steer != 0.0 && std::abs(gapNs) < SteerNs / 4.0) {
        // Closed well enough: on at the line's rate.
        m_steer = 0.0;
    }
    m_linked = placement.clock().formed();
    m_lastNs = ns;
    m_lastFrame = static_cast<double>(placement.frame()) + offset;
}

} // namespace rondel::platform
