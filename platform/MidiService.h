#pragma once
// MidiService: the platform MIDI layer the device objects stand on. Numbered input and output
// ports with a name, counted once at enumeration; open, start, stop and close an input port; one
// callback per incoming short message with its word and the time it reached the port, counted
// from start; send one short message word to an open output port, at once or at a given time.
//
// Threads: every operation but sendShort, sendShortAt and the input callback is called on the GUI
// thread. The sends may be called concurrently for the same port from the row timer thread and
// the clock generator thread; implementations make that safe, and neither allocates nor waits
// for the port. The input callback runs on a thread of the implementation and must not be called
// for a handle after closeInput has returned.

#include "platform/PortCounts.h"
#include "platform/SteadyClock.h"
#include "platform/TransportFollower.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace rondel::platform {

// Handle of an open port. 0 is never a valid handle.
using MidiHandle = std::uint32_t;

// Called once per incoming short message. word: status in bits 0-7, data1 in 8-15, data2 in
// 16-23. stamp: the time the message reached the port, counted from startInput of that port on
// the steady clock, as exact as the platform tells it (JACK: the event's frame; ALSA: the
// arrival at the sequencer client). Never negative.
using MidiInputCallback = void (*)(MidiHandle handle, std::uint32_t word, std::chrono::nanoseconds stamp);

// PortsChangedNotice: told that ports appeared or vanished, on a thread of the service (never the
// realtime one). It should only queue a call of refreshPorts on the GUI thread.
using PortsChangedNotice = void (*)(void* context);

// CycleListener: called once per audio cycle on the service's realtime thread with the steady-time
// window [from, until) the cycle's output covers: a message handed over for a time in it during
// the call is written in this cycle, at its frame. It must not block, allocate or wait.
using CycleListener = void (*)(void* context, TimePoint from, TimePoint until);

// kMaxAhead: a time to send at that lies further ahead of now than this is taken for a disturbed
// clock; the message goes out at once instead of holding up the port's later messages.
inline constexpr std::chrono::seconds kMaxAhead{1};

class MidiService {
  public:
    virtual ~MidiService() = default;

    // Name of the MIDI system in use, for the one start-up line on stderr ("ALSA", "JACK", ...).
    virtual std::string systemName() const = 0;

    virtual unsigned inputCount() = 0;
    virtual unsigned outputCount() = 0;
    // Port name of a port. False when the port cannot be queried (index out of range included).
    virtual bool inputName(unsigned index, std::string& name) = 0;
    virtual bool outputName(unsigned index, std::string& name) = 0;

    // Opens input port index; on success stores a handle and returns true. The callback receives
    // messages only between startInput and stopInput.
    virtual bool openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle) = 0;
    virtual bool startInput(MidiHandle handle) = 0;
    virtual bool stopInput(MidiHandle handle) = 0;
    // After closeInput returns no callback for the handle runs or will run.
    virtual bool closeInput(MidiHandle handle) = 0;

    virtual bool openOutput(unsigned index, MidiHandle& handle) = 0;
    // sendShort: the message leaves at once. True when it was handed to the port. Never blocks
    // for long and never throws.
    virtual bool sendShort(MidiHandle handle, std::uint32_t word) = 0;
    // sendShortAt: the message must leave the port at time when (a steady-clock reading): the
    // peer receives it at when plus only its own input latency. Messages of a port leave in the
    // order of their times, whoever handed them over (equal times in the order handed over): none
    // waits behind a message due later. A time already past leaves at once (late rather than
    // never); one more than kMaxAhead ahead leaves at once too. Each port holds a bounded queue of
    // waiting messages: false, and nothing queued, when the queue is full, the port is not open or
    // the word is not a short message. A message still waiting when its port closes or vanishes
    // is dropped. Refusals, drops and late messages are counted (outputCounts).
    virtual bool sendShortAt(MidiHandle handle, std::uint32_t word, TimePoint when) = 0;
    virtual bool closeOutput(MidiHandle handle) = 0;
    // outputLead: how long before its time a message must be handed over to leave on time, beyond
    // what a sender's own wake-ups need (JACK: one period, since a cycle writes only what it holds
    // when it starts). Senders that schedule ahead add it to their look-ahead. Any thread.
    virtual std::chrono::nanoseconds outputLead() const { return std::chrono::nanoseconds{0}; }
    // inputCounts, outputCounts: what the port at index lost or sent late since it was listed
    // (see PortCounts); zero for an index beyond the list and for a service that counts nothing.
    // Any thread; never waits.
    virtual PortCounts inputCounts(unsigned) const { return {}; }
    virtual PortCounts outputCounts(unsigned) const { return {}; }

    // setPortsChangedNotice: notice (with context) is called whenever ports may have appeared or
    // vanished; null stops it. Once this returns, the notice given before is not running and will
    // not run. A service that sees no such changes never calls it.
    virtual void setPortsChangedNotice(PortsChangedNotice, void*) {}
    // refreshPorts: lists the ports afresh. A new port is appended, so the index of a listed port
    // never changes; a vanished port stays listed and is reported absent; when a port of the same
    // name returns it is present again, and an open port of ours that reached it reaches it
    // again. True when anything changed. A service that sees no changes returns false.
    virtual bool refreshPorts() { return false; }
    // expectInput, expectOutput: a port of that name that a stored binding names: unless a port of
    // that name is listed, it is appended to the list as a port that is absent (exactly as one that
    // vanished), so that opening it, its presence and its return under that name work as for a
    // port that went away. True when a port of that name is listed now; false when the name cannot
    // be a port's or the list is full. A service that sees no port changes returns false.
    virtual bool expectInput(const std::string&) { return false; }
    virtual bool expectOutput(const std::string&) { return false; }
    // inputPresent, outputPresent: false while the port is listed but gone.
    virtual bool inputPresent(unsigned) { return true; }
    virtual bool outputPresent(unsigned) { return true; }
    // transport: the server's transport as the rows follow it, as of the latest process cycle.
    // A service without a transport (anything but JACK) answers Unavailable. Any thread; never
    // waits, allocates nothing.
    virtual TransportBeat transport() const { return {}; }
    // setCycleListener: listener (with context) is called in every audio cycle from now on, after
    // the cycle's input messages were queued for the input callbacks and before its output ports
    // are written; null stops it, and once that returns no call runs or will run. One listener at
    // a time: a new one replaces the old after the old was stopped. False, and nothing set, for a
    // service without audio cycles (anything but JACK) or whose cycles are gone (cyclesRunning):
    // the caller drives itself. GUI thread.
    virtual bool setCycleListener(CycleListener, void*) { return false; }
    // cyclesRunning: the audio cycles that call the listener still run: false once the server that
    // ran them is gone (its listener is then never called again), and for a service without them.
    // Any thread; never waits.
    virtual bool cyclesRunning() const { return false; }
    // serverGone: the system's server went away under the running program (the JACK server ended,
    // or restarted, or shut this client out): from then on nothing is sent or received, and a
    // server that comes back is not used until the program starts again. Any thread.
    virtual bool serverGone() const { return false; }
};

// MidiSystemChoice: which MIDI system the program asks for. Automatic takes the ALSA sequencer when
// it opens, else a running JACK server.
enum class MidiSystemChoice { Automatic, Alsa, Jack, None };

// The service of this machine as choice says; a chosen system that cannot be reached gives a
// service with no ports. jackServer names the JACK server to use (empty: the one libjack chooses);
// clientName the program's client there (empty: "Rondel"; a session manager gives another).
// Writes one line on stderr naming the system in use or saying none was found. Never throws.
std::shared_ptr<MidiService> createSystemMidiService(MidiSystemChoice choice = MidiSystemChoice::Automatic,
                                                     const std::string& jackServer = {},
                                                     const std::string& clientName = {});

} // namespace rondel::platform
