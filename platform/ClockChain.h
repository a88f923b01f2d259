#pragma once
// ClockChain: places a port's MIDI clock (Timing Clock bytes) by counting frames from the tick
// before, as a frame-counting clock does, instead of converting each tick's steady time through
// the frame clock's line on its own.
//
// The line ties frames to the steady clock, and moves by some microseconds, now and then by tens,
// as its fit follows the cycles' quickest wake-ups (which shift with the machine's load). A
// message placed through it lands on the frame nearest its time; for a grid of ticks whose times
// fall near the middle between two frames, every such move sends a tick to one frame or the other,
// and the ticks no longer lie on one straight line of frames. A chain places each tick at the
// frames of the tick before plus the time between them at the line's rate: where the line keeps
// its rate (on a server whose frames keep time, the nominal one), every tick lies the same number
// of frames after the last (alternating between two neighbouring counts where a tick is a
// fractional number of frames), whatever moves the line makes.
//
// The chain keeps to the line within SteerNs: once the line's moves took it further, its rate
// turns to close the gap over SteerSeconds, without a step. It is tied to the line again (its next
// tick placed through the line) while the line's fit forms (after a start or a step of the
// frames), when the line was started afresh, when the two part by more than JumpNs, and when the
// time since the tick before is not between zero and MaxGapNs (a new start).
//
// Threads: one (the JACK process callback, or a simulation of it); allocates nothing.

#include "platform/CyclePlacement.h"

#include <cstdint>
#include <optional>

namespace rondel::platform {

class ClockChain {
  public:
    static constexpr double SteerNs = 250'000.0;
    static constexpr double SteerSeconds = 10.0;
    static constexpr double JumpNs = 2'000'000.0;
    static constexpr std::int64_t MaxGapNs = 2'000'000'000;

    // isClockTick: whether a message (a packed short message, status in the low byte) is a
    // Timing Clock.
    static constexpr bool isClockTick(std::uint32_t word) { return (word & 0xFFu) == 0xF8u; }

    // place: the fractional frame offset, in the cycle placement is processing, of a message
    // due at steady time ns: a Timing Clock's by the chain, any other's by the line. It remembers
    // the tick it placed; the chain moves on only with written.
    double place(std::int64_t ns, std::uint32_t word, const CyclePlacement& placement);
    // written: the message last placed was written (a port's writer calls place, then this for
    // the same message, as OutputTimeline::write does).
    void written(std::uint32_t word, const CyclePlacement& placement);

  private:
    // counted: the chain's offset for a tick due at ns, or none where the tick is tied to the line.
    std::optional<double> counted(std::int64_t ns, const CyclePlacement& placement) const;
    double offsetOf(std::int64_t ns, const CyclePlacement& placement) const;

    std::int64_t m_placedNs = 0; // the tick place gave an offset last
    double m_placedOffset = 0.0;

    bool m_linked = false;
    std::int64_t m_lastNs = 0;
    double m_lastFrame = 0.0;     // the last tick's frame, fractional, before rounding
    double m_steer = 0.0;         // the chain's rate relative to the line's, less one: closes a gap
    std::uint64_t m_restarts = 0; // the line's restarts when the chain began
};

} // namespace rondel::platform
