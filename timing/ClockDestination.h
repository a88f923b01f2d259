#pragma once
// ClockDestination: what the clock generator sends its MIDI clock to: a port that takes one
// real-time byte together with the time it must leave. An output device is one; the clock knows
// nothing else of it.
//
// Threads: openForClock, closeForClock and clockName on the GUI thread; sendClockByte on the
// clock generator's thread.

#include "platform/SteadyClock.h"

#include <cstdint>
#include <string>

namespace rondel {

class ClockDestination {
  public:
    virtual ~ClockDestination() = default;

    // openForClock: holds the port open while it is a destination; false when it cannot open.
    virtual bool openForClock() = 0;
    // closeForClock: lets go of the hold taken by openForClock.
    virtual void closeForClock() = 0;
    // sendClockByte: the byte (0xF8, 0xFA, 0xFC) must leave the port at when (a steady-clock
    // reading, see TimeBase::point). False when the port did not take it (closed, gone, queue
    // full). Allocates nothing and does not wait for the port.
    virtual bool sendClockByte(std::uint8_t byte, platform::TimePoint when) = 0;
    // clockName: the name under which the program shows the destination (when it fails); it
    // lasts as long as the destination.
    virtual const std::string& clockName() const = 0;
    // clockLead: how long before its time the port must have a byte to send it on time (a JACK
    // period); the generator looks ahead by as much more. Any thread; never waits.
    virtual double clockLead() const { return 0.0; }
};

} // namespace rondel
