#pragma once
// SimulatedJackCycles: a JACK server's process cycles in virtual time, driving the same placement
// (CyclePlacement) and port timelines (OutputTimeline) the JACK service uses, so tests assert the
// exact frame every message lands on without a server and whatever the machine's load.
//
// The simulated server counts frames on a 32-bit counter from startFrame; frame f is due at
// steady time anchorNs + (f - anchorFrame) / rate. Each cycle starts to run at its first frame's
// due time plus a wake-up delay: none on a share of the cycles, else up to maxJitterNs, and now
// and then a late wake-up of half to one and a half lateWakeNs. A stall (xrun) of the server holds the cycles for a
// time and re-anchors its clock at the moment it resumes, as a timed driver does: the frames then lie later on the
// steady clock by the stall, and the first cycle after it runs at once. The server reports the xrun to the placement
// before that cycle, or not at all, as the stall says.
//
// Every message is placed through the placement's line, as the service does. Each port's writes are recorded as
// (frame, word) with the frame widened to 64 bits.
//
// Threads: one (the test's).

#include "platform/CyclePlacement.h"
#include "platform/OutputTimeline.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace rondel::test {

class SimulatedJackCycles {
  public:
    struct Settings {
        double sampleRate = 48000.0;
        // rateErrorPpm: the frames run this much faster than sampleRate says (a sound card's
        // crystal); the server still reports sampleRate.
        double rateErrorPpm = 0.0;
        std::uint32_t period = 256;
        std::uint32_t startFrame = 0;
        std::int64_t startNs = 1'000'000'000; // steady time of the first frame
        double onTimeShare = 0.2;             // cycles that wake exactly on time
        std::int64_t maxJitterNs = 300'000;
        double lateWakeShare = 0.01;
        std::int64_t lateWakeNs = 3'000'000;
        // floorWanderNs: every wake-up comes this much late at most on top of the above, by an
        // amount that swings slowly (over floorWanderSeconds) from none to all of it: a machine
        // whose quickest wake-up changes with its load, so the frame clock's line moves.
        std::int64_t floorWanderNs = 0;
        double floorWanderSeconds = 7.0;
        std::uint32_t seed = 1;
        // bufferEvents: how many events one cycle's buffer of a port takes.
        std::size_t bufferEvents = 1024;
    };
    struct Stall {
        std::int64_t atNs;     // the server stalls at the first cycle due at or after this time
        std::int64_t lengthNs; // for this long
        bool reported = true;  // the xrun reaches the placement before the next cycle
    };
    struct Written {
        std::uint64_t frame;
        std::uint32_t word;
    };
    struct Port {
        platform::OutputTimeline timeline;
        std::uint32_t latency = 0;
        std::vector<Written> written;
    };

    explicit SimulatedJackCycles(Settings settings);

    // addPort: a port whose timeline senders hand to; its playback latency in frames.
    Port& addPort(std::uint32_t latency = 0);
    void addStall(Stall stall) { m_stalls.push_back(stall); }

    // run: runs cycles until the steady time untilNs. Before each cycle, beforeCycle(nowNs) is
    // called with the steady time the cycle starts to run at, so a test hands over what a sender
    // would have handed by then.
    void run(std::int64_t untilNs, const std::function<void(std::int64_t)>& beforeCycle);

    // frameOf: the frame (fractional, 64-bit count) the server plays at steady time ns, by its
    // clock as it stands after the stalls before ns.
    double frameOf(std::int64_t ns) const;
    // nsOf: the steady time of a frame, as frameOf's inverse.
    std::int64_t nsOf(double frame) const;
    // trueRate: the frames per second the server's frames really run at.
    double trueRate() const { return m_settings.sampleRate * (1.0 + m_settings.rateErrorPpm * 1.0e-6); }
    // periodDuration: the nominal time of one cycle.
    std::chrono::nanoseconds periodDuration() const
    {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(1.0e9 * m_settings.period / m_settings.sampleRate));
    }
    // now: the steady time the latest cycle started to run at.
    std::int64_t now() const { return m_now; }
    const platform::CyclePlacement& placement() const { return m_placement; }
    std::uint64_t cycles() const { return m_cycles; }

  private:
    struct Anchor {
        std::int64_t fromNs; // in force for steady times from here
        double frame;
        std::int64_t ns;
    };

    Settings m_settings;
    platform::CyclePlacement m_placement;
    std::vector<std::unique_ptr<Port>> m_ports;
    std::vector<Stall> m_stalls;
    std::vector<Anchor> m_anchors;
    std::mt19937 m_random;
    std::uint64_t m_frame;
    std::int64_t m_now = 0;
    std::uint64_t m_cycles = 0;
};

} // namespace rondel::test
