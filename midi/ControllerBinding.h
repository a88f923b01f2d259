#pragma once
// ControllerBinding: the bind routine shared by every bindable control and MIDI selector, and the
// output side a row sends through.
//
// bind(path) leaves the old binding (listener removed, device closed once), resolves the path and,
// when it names a controller and the device opens, adds the listener on that slot. The binding's
// address is changed only on the GUI thread, and only while no listener of it is registered, so a
// delivery on the MIDI thread never sees it change. The timer thread reads a published snapshot of
// the address (sendControllerValue) without a blocking lock.

#include "midi/ControllerAddress.h"
#include "midi/Listeners.h"
#include "midi/MidiShortMessage.h"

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

    // bind: GUI thread. True when the path resolved (also when the device failed to open).
    bool bind(std::string_view path);
    // detach: GUI thread. Removes the listener and releases the open reference; the address stays.
    void detach();

    // address: GUI thread, or a listener of this binding on the MIDI thread.
    const ControllerAddress& address() const { return m_address; }
    std::string path() const { return pathOf(m_address); }
    MidiSystem& system() const { return m_system; }

    // sendControllerValue: timer thread. Sends Control Change value on the bound output unless it
    // equals the last word sent; nothing without an open device and a controller.
    void sendControllerValue(int value);
    MidiShortMessage lastWord() const { return m_lastWord.load(std::memory_order_relaxed); }

private:
    void publish();

    MidiSystem& m_system;
    ControllerListener m_listener;
    ControllerAddress m_address;
    bool m_listening = false;
    bool m_holdsOpen = false;
    std::atomic<std::shared_ptr<const ControllerAddress>> m_published;
    std::atomic<MidiShortMessage> m_lastWord{0};
};

} // namespace rondel
