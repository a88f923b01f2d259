#include "platform/CyclePlacement.h"

#include <algorithm>
#include <cmath>

namespace rondel::platform {

void CyclePlacement::restart()
{
    m_clock.reset(m_sampleRate);
    m_restarts.fetch_add(1, std::memory_order_relaxed);
}

void CyclePlacement::beginCycle(std::uint32_t cycleStart, std::uint32_t frames, double sampleRate, std::int64_t wokeNs)
{
    m_frame = m_widening ? m_frame + static_cast<std::uint32_t>(cycleStart - static_cast<std::uint32_t>(m_frame))
                         : cycleStart;
    m_widening = true;
    if (sampleRate != m_sampleRate) {
        m_sampleRate = sampleRate;
        m_clock.reset(sampleRate);
    }
    bool step = false;
    std::int64_t firstReading = wokeNs;
    const std::uint64_t xruns = m_xruns.load(std::memory_order_relaxed);
    const bool xrunNoted = xruns != m_xrunsSeen;
    m_xrunsSeen = xruns;
    if (m_clock.settled()) {
        const double late =
            static_cast<double>(wokeNs) - static_cast<double>(m_clock.nsAt(static_cast<double>(m_frame)));
        const double lateStep = std::max(LateStepNs, 1.0e9 * frames / sampleRate);
        if (late > lateStep && (m_lateCycles == 0 || std::abs(late - m_firstLate) < EarlyStepNs)) {
            m_firstLate = m_lateCycles == 0 ? late : m_firstLate;
            m_leastLate = m_lateCycles == 0 ? late : std::min(m_leastLate, late);
            ++m_lateCycles;
        } else {
            m_lateCycles = 0;
        }
        const double lateSpan = 1.0e9 * frames / sampleRate * m_lateCycles;
        const bool lateRun = m_lateCycles >= LateStepCycles && lateSpan >= LateStepSpanNs;
        step = late < -EarlyStepNs || (xrunNoted && late > lateStep) || lateRun;
        // The cycles of a run all ran late by the step and each by a wake-up of its own: the least
        // of them came closest to the step alone.
        if (lateRun)
            firstReading = wokeNs - std::llround(late - m_leastLate);
    }
    if (step) {
        m_lateCycles = 0;
        restart();
    }
    m_clock.observe(m_frame, frames, firstReading);
    m_turns.store(m_clock.turns(), std::memory_order_relaxed);
    const double frameNs = static_cast<double>(m_frame) * 1.0e9 / sampleRate;
    m_lineOffsetNs.store(m_clock.nsAt(static_cast<double>(m_frame)) - std::llround(frameNs), std::memory_order_relaxed);
}

} // namespace rondel::platform
