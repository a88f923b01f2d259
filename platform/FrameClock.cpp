#include "platform/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace rondel::platform {

void FrameClock::reset(double sampleRate)
{
    m_nominalNsPerFrame = sampleRate > 0.0 ? 1.0e9 / sampleRate : 1.0e9 / 48000.0;
    m_started = false;
}

void FrameClock::observe(std::uint64_t frame, std::uint32_t frames, std::int64_t ns)
{
    bool fresh = false;
    if (!m_started || frame != m_expected) {
        fresh = true;
        m_started = true;
        m_baseFrame = frame;
        m_baseNs = ns;
        m_epochCycles = 0;
        m_nextPoint = 0;
        m_pointCount = 0;
        m_slope = 0.0;
        m_offset = 0.0;
    }
    m_expected = frame + frames;
    const double at = static_cast<double>(frame - m_baseFrame);
    const double residual = static_cast<double>(ns - m_baseNs) - at * m_nominalNsPerFrame;
    if (m_epochCycles == 0 || residual < m_epochLow.residual)
        m_epochLow = Point{at, residual};
    if (++m_epochCycles == EpochCycles) {
        // An epoch whose lowest reading lies far off the line: the frames lost or gained time
        // against the steady clock (a server that missed cycles). The fit starts afresh from it.
        const double off = m_epochLow.residual - (m_offset + m_slope * m_epochLow.frame);
        if (m_pointCount > 0 && std::abs(off) > StepNs) {
            m_pointCount = 0;
            m_nextPoint = 0;
            fresh = true;
        }
        m_points[m_nextPoint] = m_epochLow;
        m_nextPoint = (m_nextPoint + 1) % Epochs;
        m_pointCount = std::min(m_pointCount + 1, Epochs);
        m_epochCycles = 0;
    }
    refit();
    follow(at, fresh);
}

void FrameClock::follow(double at, bool fresh)
{
    const double gap = (m_offset + m_slope * at) - (m_usedOffset + m_usedSlope * at);
    // While the fit forms, the line in use takes it whole; so it starts where the fit settles. So it
    // does when the two lie too far apart to turn smoothly (frames that run far off their rate,
    // read only once the fit has formed).
    if (fresh || (m_pointCount < MinEpochs && std::abs(gap) > HoldNs) || std::abs(gap) > JumpNs) {
        if (!fresh && m_pointCount >= MinEpochs)
            ++m_turns;
        m_usedSlope = m_slope;
        m_usedOffset = m_offset;
        return;
    }
    // Afterwards it turns once an epoch at most, and sooner back the further it lies off.
    if (m_pointCount < MinEpochs || m_epochCycles != 0 || std::abs(gap) <= HoldNs) {
        return;
    }
    const bool slopeKnown = m_slopeError >= 0.0 && std::abs(m_slope) > 3.0 * m_slopeError;
    const double steerNs = std::max(SteerNs * HoldNs / std::abs(gap), MinSteerNs);
    const double slope = (slopeKnown ? m_slope : 0.0) + gap * m_nominalNsPerFrame / steerNs;
    // Turned at the current frame: the line's time there does not move.
    m_usedOffset += (m_usedSlope - slope) * at;
    m_usedSlope = slope;
    ++m_turns;
}

void FrameClock::refit()
{
    m_slopeError = -1.0;
    if (m_pointCount == 0) {
        m_slope = 0.0;
        m_offset = m_epochLow.residual;
        return;
    }
    const auto n = static_cast<double>(m_pointCount);
    double meanX = 0.0;
    double meanY = 0.0;
    for (std::size_t i = 0; i < m_pointCount; ++i) {
        meanX += m_points[i].frame / n;
        meanY += m_points[i].residual / n;
    }
    if (m_pointCount < MinEpochs) {
        m_slope = 0.0;
        m_offset = meanY;
        return;
    }
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < m_pointCount; ++i) {
        const double dx = m_points[i].frame - meanX;
        sxx += dx * dx;
        sxy += dx * (m_points[i].residual - meanY);
    }
    // A server whose frames run more than 0.1 % off their rate is not followed further.
    const double limit = m_nominalNsPerFrame * 1.0e-3;
    m_slope = sxx > 0.0 ? std::clamp(sxy / sxx, -limit, limit) : 0.0;
    m_offset = meanY - m_slope * meanX;
    if (sxx > 0.0) {
        double squares = 0.0;
        for (std::size_t i = 0; i < m_pointCount; ++i) {
            const double r = m_points[i].residual - (m_offset + m_slope * m_points[i].frame);
            squares += r * r;
        }
        m_slopeError = std::sqrt(squares / (n - 2.0) / sxx);
    }
}

std::int64_t FrameClock::nsAt(double frame) const
{
    const double at = frame - static_cast<double>(m_baseFrame);
    return m_baseNs + static_cast<std::int64_t>(std::llround(at * (m_nominalNsPerFrame + m_usedSlope) + m_usedOffset));
}

double FrameClock::frameAt(std::int64_t ns) const
{
    const double offset = static_cast<double>(ns - m_baseNs) - m_usedOffset;
    return static_cast<double>(m_baseFrame) + offset / (m_nominalNsPerFrame + m_usedSlope);
}

} // namespace rondel::platform
