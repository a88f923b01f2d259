#pragma once
// MidiService: the platform MIDI layer the device objects stand on. Numbered input and output
// ports with a name, counted once at enumeration; open, start, stop and close an input port; one
// callback per incoming short message with its word and a millisecond stamp counted from start;
// send one short message word to an open output port with a result.
//
// Threads: every operation but sendShort and the input callback is called on the GUI thread.
// sendShort may be called concurrently for the same port from the row timer thread and the
// clock generator thread; implementations make that safe. The input callback runs on a thread of
// the implementation and must not be called for a handle after closeInput has returned.

#include <cstdint>
#include <memory>
#include <string>

namespace rondel::platform {

// Handle of an open port. 0 is never a valid handle.
using MidiHandle = std::uint32_t;

// Called once per incoming short message. word: status in bits 0-7, data1 in 8-15, data2 in
// 16-23. stampMs: milliseconds since startInput of that port (wraps modulo 2^32).
using MidiInputCallback = void (*)(MidiHandle handle, std::uint32_t word, std::uint32_t stampMs);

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
    // True when the message was handed to the port. Never blocks for long and never throws.
    virtual bool sendShort(MidiHandle handle, std::uint32_t word) = 0;
    virtual bool closeOutput(MidiHandle handle) = 0;
};

// MidiSystemChoice: which MIDI system the program asks for. Automatic takes the ALSA sequencer when
// it opens, else a running JACK server.
enum class MidiSystemChoice { Automatic, Alsa, Jack, None };

// The service of this machine as choice says; a chosen system that cannot be reached gives a
// service with no ports. jackServer names the JACK server to use (empty: the one libjack chooses).
// Writes one line on stderr naming the system in use or saying none was found. Never throws.
std::shared_ptr<MidiService> createSystemMidiService(MidiSystemChoice choice = MidiSystemChoice::Automatic,
                                                     const std::string& jackServer = {});

} // namespace rondel::platform
