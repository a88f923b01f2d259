#include "platform/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace rondel::platform {

void FrameClock::reset(double sampleRate)
{
    m_nominalNsPerFrame = sampleRate > 0.0 ? 1.0e9 / sampleRate : 1.0e9 / 48000.0;
    m_started = false;
}

void FrameClock::start(std::uint64_t frame, std::int64_t ns)
{
    m_started = true;
    m_baseFrame = frame;
    m_baseNs = ns;
    m_windowOpen = false;
    m_windows = 0;
    m_nextPoint = 0;
    m_pointCount = 0;
    m_usedSlope = 0.0;
    m_usedOffset = 0.0;
    m_rateSlope = 0.0;
    m_steer = 0.0;
    m_steerGap = 0.0;
    m_steering = false;
}

void FrameClock::observe(std::uint64_t frame, std::uint32_t frames, std::int64_t ns)
{
    if (!m_started || frame != m_expected)
        start(frame, ns);
    m_expected = frame + frames;
    const double at = static_cast<double>(frame - m_baseFrame);
    const double residual = static_cast<double>(ns - m_baseNs) - at * m_nominalNsPerFrame;
    // Settling, the line starts on the quickest wake-up: no cycle runs before its time.
    if (!formed() && residual < lineAt(at))
        m_usedOffset = residual - m_usedSlope * at;
    if (!m_windowOpen || residual < m_windowLow.residual)
        m_windowLow = Point{at, residual};
    if (!m_windowOpen) {
        m_windowOpen = true;
        m_windowStart = at * m_nominalNsPerFrame;
    }
    if (at * m_nominalNsPerFrame - m_windowStart + static_cast<double>(frames) * m_nominalNsPerFrame >= WindowNs)
        endWindow();
    if (!m_started)
        start(frame, ns);
}

void FrameClock::endWindow()
{
    m_windowOpen = false;
    const Point low = m_windowLow;
    const double gap = low.residual - lineAt(low.frame);
    if (m_windows > 0 && gap > StepNs) {
        // The frames lost time against the steady clock without a gap in their count (a server
        // that stalled and re-anchored its clock): the line starts afresh at the next reading.
        m_started = false;
        return;
    }
    ++m_windows;
    m_points[m_nextPoint] = low;
    m_nextPoint = (m_nextPoint + 1) % FitWindows;
    m_pointCount = std::min(m_pointCount + 1, FitWindows);
    if (m_windows <= SettleWindows)
        return;

    const double at = static_cast<double>(m_expected - m_baseFrame);
    const bool outside = gap < -LowNs || gap > HighNs;
    if (!m_steering && !outside)
        return;
    if (m_steering && ((m_steer > 0.0 && gap <= 0.0) || (m_steer < 0.0 && gap >= 0.0))) {
        // Steered onto the readings' floor: on at the frames' rate alone.
        m_steering = false;
        takeRate();
        turn(at, m_rateSlope);
        return;
    }
    // The readings left the bounds, or went on parting from the line while it was steered toward
    // them: the line takes the frames' rate as the points give it, where they give it clearly, and
    // is steered to the readings' floor at a fixed rate.
    if (m_steering && std::abs(gap) <= m_steerGap + LowNs / 4.0)
        return;
    takeRate();
    const double limit = MaxSteer * m_nominalNsPerFrame;
    m_steer = std::clamp(gap * m_nominalNsPerFrame / SteerNs, -limit, limit);
    m_steerGap = std::max(std::abs(gap), m_steering ? m_steerGap : 0.0);
    m_steering = true;
    turn(at, m_rateSlope + m_steer);
}

void FrameClock::takeRate()
{
    const Fit points = fit();
    if (m_pointCount >= MinFitWindows && points.error >= 0.0 &&
        std::abs(points.slope - m_rateSlope) > 3.0 * points.error)
        m_rateSlope = points.slope;
}

FrameClock::Fit FrameClock::fit() const
{
    Fit result;
    if (m_pointCount < 3)
        return result;
    const auto n = static_cast<double>(m_pointCount);
    double meanX = 0.0;
    double meanY = 0.0;
    double lowX = m_points[0].frame;
    double highX = m_points[0].frame;
    for (std::size_t i = 0; i < m_pointCount; ++i) {
        meanX += m_points[i].frame / n;
        meanY += m_points[i].residual / n;
        lowX = std::min(lowX, m_points[i].frame);
        highX = std::max(highX, m_points[i].frame);
    }
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < m_pointCount; ++i) {
        const double dx = m_points[i].frame - meanX;
        sxx += dx * dx;
        sxy += dx * (m_points[i].residual - meanY);
    }
    if (sxx <= 0.0)
        return result;
    // A server whose frames run more than 0.1 % off their rate is not followed further.
    const double limit = m_nominalNsPerFrame * 1.0e-3;
    result.slope = std::clamp(sxy / sxx, -limit, limit);
    result.offset = meanY - result.slope * meanX;
    double squares = 0.0;
    for (std::size_t i = 0; i < m_pointCount; ++i) {
        const double r = m_points[i].residual - (result.offset + result.slope * m_points[i].frame);
        squares += r * r;
    }
    result.error = std::sqrt(squares / (n - 2.0) / sxx);
    result.span = highX - lowX;
    return result;
}

void FrameClock::turn(double at, double slope)
{
    m_usedOffset += (m_usedSlope - slope) * at;
    m_usedSlope = slope;
    ++m_turns;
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
