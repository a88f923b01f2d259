#include "tests/support/SimulatedJackCycles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rondel::test {

SimulatedJackCycles::SimulatedJackCycles(Settings settings)
    : m_settings(settings)
    , m_random(settings.seed)
    , m_frame(settings.startFrame)
{
    // INT64_MIN keeps this anchor in force for every time before the first stall's anchor.
    m_anchors.push_back(Anchor{INT64_MIN, static_cast<double>(settings.startFrame), settings.startNs});
}

SimulatedJackCycles::Port& SimulatedJackCycles::addPort(std::uint32_t latency)
{
    // Each port has its own allocation, so the returned reference stays valid when later ports
    // grow the vector.
    m_ports.push_back(std::make_unique<Port>());
    m_ports.back()->latency = latency;
    return *m_ports.back();
}

double SimulatedJackCycles::frameOf(std::int64_t ns) const
{
    auto anchor = m_anchors.front();
    for (const Anchor& a : m_anchors) {
        if (ns >= a.fromNs) {
            anchor = a;
        }
    }
    return anchor.frame + static_cast<double>(ns - anchor.ns) * trueRate() / 1.0e9;
}

std::int64_t SimulatedJackCycles::nsOf(double frame) const
{
    auto anchor = m_anchors.front();
    for (const Anchor& a : m_anchors) {
        if (frame >= a.frame) {
            anchor = a;
        }
    }
    return anchor.ns + static_cast<std::int64_t>((frame - anchor.frame) * 1.0e9 / trueRate() + 0.5);
}

void SimulatedJackCycles::run(std::int64_t untilNs, const std::function<void(std::int64_t)>& beforeCycle)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (;;) {
        std::int64_t due = nsOf(static_cast<double>(m_frame));
        if (due > untilNs) {
            return;
        }
        std::int64_t wake = due;
        bool stalled = false;
        bool reported = false;
        for (Stall& stall : m_stalls) {
            if (stall.lengthNs > 0 && due >= stall.atNs) {
                // The server resumes after the stall and re-anchors its clock there: this cycle's
                // first frame is due now, and runs at once.
                wake = due + stall.lengthNs;
                m_anchors.push_back(Anchor{wake, static_cast<double>(m_frame), wake});
                due = wake;
                reported = stall.reported;
                stall.lengthNs = 0;
                stalled = true;
            }
        }
        if (!stalled) {
            const double draw = unit(m_random);
            if (draw < m_settings.lateWakeShare) {
                wake += static_cast<std::int64_t>((0.5 + unit(m_random)) * static_cast<double>(m_settings.lateWakeNs));
            } else if (draw >= m_settings.onTimeShare) {
                wake += static_cast<std::int64_t>(unit(m_random) * static_cast<double>(m_settings.maxJitterNs));
            }
        }
        if (!stalled && m_settings.floorWanderNs > 0) {
            const double phase = 2.0 * std::numbers::pi * static_cast<double>(due - m_settings.startNs) /
                                 (m_settings.floorWanderSeconds * 1.0e9);
            wake += std::llround(static_cast<double>(m_settings.floorWanderNs) * (1.0 - std::cos(phase)) / 2.0);
        }
        if (reported) {
            m_placement.noteXrun();
        }
        m_now = wake;
        beforeCycle(wake);
        m_placement.beginCycle(static_cast<std::uint32_t>(m_frame), m_settings.period, m_settings.sampleRate, wake);
        for (auto& port : m_ports) {
            std::size_t events = 0;
            const auto latency = static_cast<double>(port->latency);
            port->timeline.write(
                m_settings.period, static_cast<double>(m_settings.period),
                [&](std::int64_t ns) { return m_placement.offsetOf(ns) - latency; },
                [&](std::uint32_t at, std::uint32_t word) {
                    if (events == m_settings.bufferEvents) {
                        return false;
                    }
                    ++events;
                    port->written.push_back(Written{m_frame + at, word});
                    return true;
                });
        }
        m_frame += m_settings.period;
        ++m_cycles;
    }
}

} // namespace rondel::test
