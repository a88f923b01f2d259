#pragma once
// MidiDevice: one MIDI port, shared by everything that uses it (the MidiSystem lists, bindings,
// clock destination lists, map tree items). Created only by MidiSystem::enumerate. Opening and
// closing is reference counted: the port stays open while any user holds it open.
//
// Threads: open, close and the listener registrations on the GUI thread; handleMessage on the MIDI
// input callback thread; send (outputs) on the row timer and clock generator threads.
//
// A device must not outlive the MidiSystem that created it. When the last holder lets go of an
// open input device on the input callback thread (a listener dropped it), the port cannot be
// stopped there without waiting for the callback itself: it is handed to the MidiSystem, which
// stops and closes it on the GUI thread (clearDevices, destruction).

#include "midi/Listeners.h"
#include "midi/MidiChannel.h"
#include "midi/MidiShortMessage.h"
#include "platform/MidiService.h"
#include "timing/MidiClock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace rondel {

class MidiSystem;

class MidiDevice : public std::enable_shared_from_this<MidiDevice> {
  public:
    // index: position in the MidiSystem list of its direction (the device id); port: the port
    // number in the platform's enumeration. They differ only when a port before it was skipped.
    MidiDevice(MidiSystem& owner, unsigned index, unsigned port, std::string name);
    virtual ~MidiDevice();
    MidiDevice(const MidiDevice&) = delete;
    MidiDevice& operator=(const MidiDevice&) = delete;

    // name: the port name as the platform reports it.
    virtual std::string name() const;
    // path: "MIDI/IN/" + name for an input, "MIDI/OUT/" + name for an output.
    virtual std::string path() const = 0;
    virtual bool open() = 0;
    // close: one close for one open; the port is closed with the last one. False when not open.
    bool close();

    virtual bool isInput() const = 0;
    const std::string& nameRef() const { return m_name; }
    unsigned index() const { return m_index; }
    unsigned port() const { return m_port; }
    unsigned openCount() const { return m_openCount.load(std::memory_order_acquire); }
    platform::MidiHandle handle() const { return m_handle.load(std::memory_order_acquire); }
    MidiSystem& owner() const { return m_owner; }
    MidiClock& clock() { return m_clock; }
    // present: false while the port is gone from the system (MidiSystem::refresh); the device,
    // its bindings and its open count stay, and work again when a port of that name returns.
    bool present() const { return m_present.load(std::memory_order_acquire); }
    void setPresent(bool present) { m_present.store(present, std::memory_order_release); }
    // lastClockTime: the time (seconds of the time base) of the latest Timing Clock received;
    // NoClockYet before the first. Any thread.
    static constexpr double NoClockYet = -1.0e9;
    double lastClockTime() const { return m_lastClockTime.load(std::memory_order_relaxed); }

    // channel: channel n, 1..16.
    MidiChannel& channel(int n);

    // addNewControllerListener, removeNewControllerListener: GUI thread. The list is guarded by a
    // reader/writer lock, so it may change while the MIDI thread walks it (the change waits).
    void addNewControllerListener(const ControllerListener& listener);
    void removeNewControllerListener(const ControllerListener& listener);
    // notifyNewController: calls every new-controller listener in order (MIDI input thread).
    void notifyNewController(int channel, int controller, int value, double time);

    // handleMessage: decodes one incoming short message (MIDI input thread) by its status byte:
    // Control Change goes to the listeners of its slot, Timing Clock, Start, Continue, Stop and
    // Song Position Pointer to the clock, everything else
    // (and a Control Change with a data byte of 0x80 or more) is dropped. Bits 24-31 are not
    // looked at. Allocates nothing. A device no shared pointer owns delivers no Control Change.
    void handleMessage(MidiShortMessage word, double time);

  protected:
    // closePort: closes the platform port of m_handle and sets it to 0.
    virtual void closePort() = 0;

    MidiSystem& m_owner;
    unsigned m_index;
    unsigned m_port;
    std::string m_name;
    std::atomic<unsigned> m_openCount{0};
    std::atomic<platform::MidiHandle> m_handle{0};
    std::atomic<bool> m_present{true};
    MidiClock m_clock;
    std::atomic<double> m_lastClockTime{NoClockYet};
    std::array<MidiChannel, 16> m_channels;
    std::vector<ControllerListener> m_newControllerListeners;
    mutable std::shared_mutex m_newControllerLock;
};

// MidiInputDevice: the platform input callback finds the device through a program-wide registry
// of open input handles, read lock-free on the callback thread; an entry is made before the port
// starts and removed after it closed, and a message for a handle without an entry is ignored.
// Handles must be unique among the input ports open in the process (one MidiService opens
// inputs at a time); open refuses a handle already entered, and more than 128 open inputs.
class MidiInputDevice : public MidiDevice {
  public:
    MidiInputDevice(MidiSystem& owner, unsigned index, std::string name);
    MidiInputDevice(MidiSystem& owner, unsigned index, unsigned port, std::string name);
    ~MidiInputDevice() override;
    std::string path() const override;
    // open: on success the port is started and its messages arrive stamped on the time base at the
    // moment each reached the port: the reading at open plus the platform's stamp (counted from
    // the start of the port), counted from the time base's zero as it stands when the message
    // arrives. False when the platform refuses to open it, or to start it (the
    // port then stays open and counted).
    bool open() override;
    bool isInput() const override { return true; }

    double openTime() const { return m_openTime.load(std::memory_order_acquire); }
    // stampTime: the time-base time of a platform stamp, at the time base's present zero (which a
    // restart, or a transport the rows follow, may have moved since the port opened). MIDI
    // callback thread; lock-free.
    double stampTime(std::chrono::nanoseconds stamp) const;

  private:
    void closePort() override;

    std::atomic<double> m_openTime{0.0};
    std::atomic<std::chrono::steady_clock::rep> m_openPoint{0}; // steady reading at open
};

// MidiOutputDevice: an output port; also a destination of the internal MIDI clock.
class MidiOutputDevice : public MidiDevice, public ClockDestination {
  public:
    MidiOutputDevice(MidiSystem& owner, unsigned index, std::string name);
    MidiOutputDevice(MidiSystem& owner, unsigned index, unsigned port, std::string name);
    ~MidiOutputDevice() override;
    std::string path() const override;
    // open: false only when the platform refuses to open the port.
    bool open() override;
    bool isInput() const override { return false; }

    // send: one short message to the open port, to leave at once; false when closed or the
    // platform refuses. Row timer and clock threads.
    bool send(MidiShortMessage word);
    // sendAt: one short message to the open port, to leave at when (a steady-clock reading, see
    // TimeBase::point). False when closed, or when the platform refuses it (queue full, not a
    // short message); what the port does with it is MidiService::sendShortAt. Allocates nothing.
    bool sendAt(MidiShortMessage word, platform::TimePoint when);

    // The clock destination: open and close count as one user of the port.
    bool openForClock() override { return open(); }
    void closeForClock() override { close(); }
    bool sendClockByte(std::uint8_t byte, platform::TimePoint when) override { return sendAt(byte, when); }
    const std::string& clockName() const override { return nameRef(); }
    double clockLead() const override;

  private:
    void closePort() override;
};

} // namespace rondel
