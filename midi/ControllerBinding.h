#pragma once
// ControllerBinding: the bind routine shared by every bindable control and MIDI selector, and the
// output side a row sends through.
//
// bind(path) leaves the old binding (listener removed, device closed once), resolves the path and,
// when it names a controller and the device opens, adds the listener on that slot. The binding's
// address is changed only on the GUI thread, and only while no listener of it is registered, so a
// delivery on the MIDI thread never sees it change. The timer thread reads a published snapshot of
// the address (sendControllerValue) without a lock: a snapshot is an immutable copy swapped in by
// one atomic pointer; the send marks the snapshot it uses, and the GUI thread frees the one it
// replaced only once no send uses it (a send lasts microseconds; the timer thread never waits).

#include "midi/ControllerAddress.h"
#include "midi/Listeners.h"
#include "midi/MidiShortMessage.h"
#include "platform/SteadyClock.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace rondel {

class MidiSystem;

class ControllerBinding {
  public:
    // listener: what the bound slot calls; empty (no function) for bindings that only send.
    ControllerBinding(MidiSystem& system, ControllerListener listener);
    ~ControllerBinding();
    ControllerBinding(const ControllerBinding&) = delete;
    ControllerBinding& operator=(const ControllerBinding&) = delete;

    // bind: GUI thread. Leaves the old binding, then resolves path; true when it resolved (also
    // when the device failed to open: the address is then held with no listener and no open
    // reference). A valid path to a port that is not listed lists it absent first
    // (MidiSystem::expect), so the binding holds it and reaches the port once it appears. A path
    // that does not resolve leaves the binding unbound.
    bool bind(std::string_view path);
    // detach: GUI thread. Removes the listener and gives back the open reference this binding took
    // (none when its open failed); the address stays.
    void detach();

    // address: GUI thread, or a listener of this binding on the MIDI thread.
    const ControllerAddress& address() const { return m_address; }
    std::string path() const { return pathOf(m_address); }
    // isClaimed: whether a row has claimed this binding's path (a row records the controller). GUI
    // thread, or a listener of this binding on the MIDI thread; allocates nothing. A path longer
    // than 1023 bytes cannot be formatted without allocating and counts as not claimed.
    bool isClaimed() const;
    MidiSystem& system() const { return m_system; }

    // sendControllerValue: timer thread (one thread at a time). Sends Control Change value (its low
    // 8 bits) on the bound output unless the word equals the last word sent; nothing without an
    // open output device and a controller. Only a word the port accepted becomes the last word
    // sent: after a refusal (queue full, port gone) the next call with the same value sends it
    // again. Allocates nothing.
    void sendControllerValue(int value);
    // sendControllerValueAt: the same, but the message must leave the port at when (a steady-clock
    // reading: TimeBase::pointAt of the time-base time, or TimeBase::point with a start read once
    // for a whole tick). The unchanged-value rule compares in the order of the calls, so values
    // are handed over in the order of their times. See MidiService::sendShortAt for what the port
    // does with past, far-future and out-of-order times.
    void sendControllerValueAt(int value, platform::TimePoint when);
    MidiShortMessage lastWord() const { return m_lastWord.load(std::memory_order_relaxed); }

  private:
    void publish();
    // send: sendControllerValue with or without a time.
    void send(int value, const platform::TimePoint* when);

    MidiSystem& m_system;
    ControllerListener m_listener;
    ControllerAddress m_address;
    bool m_listening = false;
    bool m_holdsOpen = false;
    std::atomic<const ControllerAddress*> m_published{nullptr}; // owned; null until the first bind
    std::atomic<const ControllerAddress*> m_inUse{nullptr};     // the snapshot a running send uses
    std::atomic<MidiShortMessage> m_lastWord{0};
};

} // namespace rondel
