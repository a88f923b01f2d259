#pragma once
// BarBeatAge: how many frames before a process cycle's first frame the bar, beat and tick of the
// cycle's transport reading refer to. jackd gives a cycle the bar/beat its timebase master
// computed for that cycle's first frame. PipeWire's JACK gives a cycle the bar/beat the master
// computed in the cycle before, beside the transport frame of this one: read as jackd's, beat 0
// lies one cycle late (5.3 ms at 256 frames, 21 ms at 1024).
//
// The two tell themselves apart when the transport starts to roll: the master computed the bar/
// beat of the roll's first cycle while the transport still stood, so on PipeWire the second
// rolling cycle reads the same bar, beat and tick as the first although the transport moved on,
// where on jackd it reads a later tick. So each roll decides afresh at its first two rolling
// cycles with bar and beat whose transport frames lie at least DecidingTicks apart (at a slower
// tick a current bar/beat may stand still for a cycle too; the roll then keeps what the one before
// decided). Until a first roll decides, the bar/beat counts as current, as on jackd. While
// decided one cycle old, a rolling cycle's bar/beat refers to the transport frame of the cycle
// before, which follows a quantum that changes under a running program; after a relocation
// (the transport frame went back, or jumped further than a cycle can be long) the age is 0 for
// that one cycle, whose reading the TransportFollower takes as a new start anyway.
//
// Threads: observe on one thread at a time (the process callback); allocates nothing.

#include "platform/TransportFollower.h"

#include <cstdint>

namespace rondel::platform {

class BarBeatAge {
  public:
    // DecidingTicks: how far in ticks a current bar/beat moves in the cycle a roll decides on.
    static constexpr double DecidingTicks = 2.0;
    // MaxCycleFrames: the longest cycle a server runs (PipeWire's quantum limit); a longer move of
    // the transport frame is a relocation.
    static constexpr std::uint64_t MaxCycleFrames = 8192;

    // observe: one cycle's reading and the transport frame of its first frame (jack_position_t's
    // frame); returns the frames the reading's bar/beat lies before the cycle's first frame, to
    // add to its frameOffset.
    std::uint32_t observe(const TransportReading& reading, std::uint64_t transportFrame);
    // oneCycleOld: the latest roll that decided found the bar/beat one cycle old.
    bool oneCycleOld() const { return m_oneCycleOld; }

  private:
    bool m_oneCycleOld = false;
    bool m_deciding = false;
    bool m_previousRolling = false;
    bool m_previousHasBarBeat = false;
    std::int32_t m_previousBar = 0;
    std::int32_t m_previousBeat = 0;
    std::int32_t m_previousTick = 0;
    std::uint64_t m_previousTransportFrame = 0;
};

} // namespace rondel::platform
